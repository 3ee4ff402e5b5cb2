/*
 * Maps each sample format to its short upper-case name. The switch returns for every named
 * enumerator; `other`, or any value outside the enum, falls through to "Unknown".
 */
#include "platform/audio_input.hpp"

namespace velno::platform {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return "I8";
    case SampleFormat::i16: return "I16";
    case SampleFormat::i24: return "I24";
    case SampleFormat::i32: return "I32";
    case SampleFormat::i64: return "I64";
    case SampleFormat::u8: return "U8";
    case SampleFormat::u16: return "U16";
    case SampleFormat::u32: return "U32";
    case SampleFormat::u64: return "U64";
    case SampleFormat::f32: return "F32";
    case SampleFormat::f64: return "F64";
    case SampleFormat::other: break;
  }
  return "Unknown";
}

}  // namespace velno::platform
