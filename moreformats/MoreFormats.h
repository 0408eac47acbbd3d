#pragma once

// WebP, HEIC and AVIF, and JPEG XL, read by libwebp, libheif and libjxl. The command line adds
// them at start-up; the window never does, so it keeps reading the core's formats only.

// Adds the three decoders to the core's decoding (see AddDecoder). Call it before the first
// decode; calling it again does nothing.
void AddMoreFormats();
