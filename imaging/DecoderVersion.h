#pragma once

#include <string>

// The version of the program's decoding: raise it with every change that could make some file
// measure or preview differently. Pictures remembered from an older decoding are not used.
inline constexpr int kDecoderVersion = 2;

// kDecoderVersion together with the versions of the libraries that decode beneath it (Qt's
// readers, libpng, libjpeg, libtiff, and those of the added decoders), as one text: a library
// updated under an unchanged program changes it too, and a program that reads more formats
// keeps entries of its own.
std::string DecodingFingerprint();
