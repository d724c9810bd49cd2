#include "pdf_stamp/window_model/progress_meter.h"

#include <algorithm>
#include <array>

#include "pdf_stamp/window_model/job_exchange.h"

namespace pdf_stamp::window_model {

namespace {

constexpr std::size_t STAGES = 5;

// Shares of the bar in the order the stages run, in thousandths. Measured on
// long documents: writing takes about as long as stamping, and rasterising
// every page dominates a flattened job.
constexpr std::array<int, STAGES> PLAIN_SHARES{100, 450, 450, 0, 0};
constexpr std::array<int, STAGES> FLATTENING_SHARES{50, 200, 150, 500, 100};

std::size_t order_of(StampStage stage) {
  switch (stage) {
    case StampStage::Reading:
      return 0;
    case StampStage::Stamping:
      return 1;
    case StampStage::Writing:
      return 2;
    case StampStage::Flattening:
      return 3;
    case StampStage::Protecting:
      return 4;
  }
  return 0;
}

}  // namespace

JobProgressMeter::JobProgressMeter(bool flattening) : flattening_(flattening) {}

void JobProgressMeter::report(const StampProgress& progress) {
  const std::size_t order = order_of(progress.stage);
  if (furthest_ && order < order_of(furthest_->stage)) return;  // an earlier stage again
  const std::array<int, STAGES>& shares = flattening_ ? FLATTENING_SHARES : PLAIN_SHARES;
  int start = 0;
  for (std::size_t stage = 0; stage < order; ++stage) start += shares[stage];
  int within = 0;
  if (progress.total > 0)
    within = static_cast<int>(static_cast<long long>(shares[order]) * std::clamp(progress.done, 0, progress.total) /
                              progress.total);
  const int position = std::min(start + within, SCALE);
  // A stage reported again without its pages (the flattened file's write)
  // keeps the text of its pages.
  if (!furthest_ || order > order_of(furthest_->stage) || progress.total > 0) furthest_ = progress;
  position_ = std::max(position_, position);
}

std::string JobProgressMeter::stage_text() const { return furthest_ ? progress_text(*furthest_) : std::string(); }

}  // namespace pdf_stamp::window_model
