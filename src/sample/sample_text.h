#ifndef HISCONV_SAMPLE_SAMPLE_TEXT_H_
#define HISCONV_SAMPLE_SAMPLE_TEXT_H_

// Number texts for the sample writers, made without printf: the writers format tens of millions
// of fields, and these keep the folder's bytes the same with every C library.

#include <string>

#include "source/mirror_writer.h"

namespace hisconv::sample {

// `value` in decimal, zero-padded on the left to at least `width` digits ("-" before a negative).
std::string ZeroPad(long long value, int width);

// `value` rounded half away from zero to `decimals` places (0-4), as "123.45" or "-0.5".
using source::FixedText;

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_SAMPLE_TEXT_H_
