#pragma once
// The engine's public names, offered to every caller.

#include "pdf_stamp/core/page_range.h"
#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/core/stamp_options.h"
