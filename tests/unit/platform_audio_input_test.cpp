#include "platform/audio_input.hpp"

#include <gtest/gtest.h>

namespace velno::platform {
namespace {

TEST(SampleFormatName, GivesTheShortNameOfEveryFormat) {
  struct Case {
    SampleFormat format;
    std::string_view name;
  };
  const Case cases[] = {
      {SampleFormat::i8, "I8"},   {SampleFormat::i16, "I16"}, {SampleFormat::i24, "I24"},
      {SampleFormat::i32, "I32"}, {SampleFormat::i64, "I64"}, {SampleFormat::u8, "U8"},
      {SampleFormat::u16, "U16"}, {SampleFormat::u32, "U32"}, {SampleFormat::u64, "U64"},
      {SampleFormat::f32, "F32"}, {SampleFormat::f64, "F64"}, {SampleFormat::other, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sample_format_name(c.format), c.name);
  }
}

}  // namespace
}  // namespace velno::platform
