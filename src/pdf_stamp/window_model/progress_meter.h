#pragma once
// One progress bar for a whole job. The engine reports each stage in its own
// pages (reading 2415, writing 1521, flattening 402 …), and some stages are
// reported again later (the flattened file is written under the flattening
// stage). The meter turns them into one position that only moves forward:
// each stage owns a share of the bar by how long it usually takes, a report
// of a stage before the furthest one seen changes nothing, and within a
// stage the position never goes back.
//
// Plain value; no Qt, any thread (one at a time).

#include <optional>
#include <string>

#include "pdf_stamp/core/job_control.h"

namespace pdf_stamp::window_model {

class JobProgressMeter {
 public:
  static constexpr int SCALE = 1000;  // the bar's full length

  // `flattening`: the job flattens and protects its output (two more stages).
  explicit JobProgressMeter(bool flattening);

  void report(const StampProgress& progress);

  // 0..SCALE, never smaller than before.
  int position() const { return position_; }
  // The stage the bar stands in, as "正在扁平化 402 / 2415 页"; empty before
  // the first report.
  std::string stage_text() const;

 private:
  bool flattening_;
  int position_ = 0;
  std::optional<StampProgress> furthest_;
};

}  // namespace pdf_stamp::window_model
