#pragma once
// The program starts libvips without its loadable modules. A fixture that is
// a file as ImageMagick writes it (through libvips' ImageMagick module) loads
// that module here first. Its loaders stay blocked, as every loader of a
// format the program does not accept.

namespace orvane::testing {

// Starts libvips the program's way if needed and opens its ImageMagick
// module once per process, so that saving to ".bmp" and other suffixes only
// ImageMagick writes works. Throws std::runtime_error when the module cannot
// be opened.
void load_imagemagick_module();

}  // namespace orvane::testing
