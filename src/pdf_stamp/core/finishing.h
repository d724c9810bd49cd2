#pragma once
// Finishing steps applied to the written output: flattening every page into
// one JPEG picture, and print-only protection. Neither changes its source.

#include <filesystem>

#include "pdf_stamp/core/job_control.h"

namespace pdf_stamp {

// Writes to `output` a copy of `source` whose every page is one JPEG image of
// the page as displayed, rendered at `dpi`: quality 92, optimised Huffman
// tables, the dpi recorded, embedded as encoded (/DCTDecode) on a page of the
// displayed size with rotation 0. Nothing else of the source survives.
// Renders through PdfiumDocument (serialised) while up to two threads of its
// own encode; encoded pages wait in a temporary file beside `output`, removed
// on every path. With a `monitor`, each rendered page is reported as
// Flattening progress and the cancel flag is polled before every page and
// while the file is written (StampCancelledError).
// Throws StampError ("无法生成防复制 PDF：…").
void _rasterize_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                    int dpi, const JobMonitor* monitor = nullptr);

// Writes to `output` a complete copy of `source` encrypted with AES-256 (V5,
// R5, AESV3), an empty user password, a random unrecorded owner password and
// print-only permissions (printing at full quality; modifying, copying,
// annotating, form filling, accessibility and assembling denied).
// With a `monitor`, the write is reported as Protecting progress in pages and
// polls the cancel flag (StampCancelledError).
// Throws StampError ("无法设置 PDF 防复制权限：…").
void _protect_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                  const JobMonitor* monitor = nullptr);

}  // namespace pdf_stamp
