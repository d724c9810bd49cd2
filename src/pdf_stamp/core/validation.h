#pragma once

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

// Refuses a job whose files, names or numbers cannot work, naming the first
// problem. Looks at paths and values only; opens no file.
// Throws StampError, or OutputExistsError for an existing output.
void _validate_options(const StampOptions& options);

}  // namespace pdf_stamp
