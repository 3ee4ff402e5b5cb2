/*
 * Tests the multipart body built for a dictation upload and the decoding of its answer. A
 * DictateBody holds a boundary, the WAV bytes and a language. It can be read joined into one
 * string or as pieces for streaming, and both readings must give the same bytes. new_boundary
 * supplies random boundaries, and decode_dictate_response reads the six-field answer.
 */
#include "api/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace velno::api {
namespace {

TEST(DictateBody, BytesExactlyAsSent) {
  // The sample includes NUL, 0xFF and CR LF, so any text handling or line-ending change would
  // alter the body and fail the comparison.
  const std::vector<std::uint8_t> wav{'R', 'I', 'F', 'F', 0x00, 0xFF, '\r', '\n'};
  auto body = std::make_shared<const DictateBody>("B-1", wav, "es");
  EXPECT_EQ(body->content_type(), "multipart/form-data; boundary=B-1");
  // Layout: the file part with filename audio.wav, a CRLF after its bytes, then the language part,
  // then the closing boundary with trailing --.
  const std::string expected =
      "--B-1\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
      "Content-Type: audio/wav\r\n"
      "\r\n"
      "RIFF" +
      std::string{"\x00\xFF\r\n", 4} +
      "\r\n"
      "--B-1\r\n"
      "Content-Disposition: form-data; name=\"language\"\r\n"
      "\r\n"
      "es\r\n"
      "--B-1--\r\n";
  EXPECT_EQ(body->joined(), expected);

  // The pieces read as the same bytes, and the WAV piece points into the body's own copy.
  const BodyPieces pieces = DictateBody::pieces(body);
  std::string streamed;
  for (const BodyPiece& piece : pieces.pieces) streamed += piece.bytes;
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(pieces.size(), expected.size());
  // There are three pieces: the bytes before the audio, the audio itself, and the bytes after it.
  // size() must equal their total length.
  ASSERT_EQ(pieces.pieces.size(), 3U);
  EXPECT_EQ(pieces.pieces[1].bytes, std::string_view("RIFF\x00\xFF\r\n", 8));
}

TEST(DictateBody, EmptyLanguageKeepsItsPart) {
  // Empty audio and an empty language still produce both parts, with the language part keeping an
  // empty value line.
  const DictateBody body{"b", {}, ""};
  EXPECT_THAT(body.joined(), ::testing::EndsWith("name=\"language\"\r\n\r\n\r\n--b--\r\n"));
}

TEST(DictateBody, BoundaryIsFourRandomHexGroups) {
  const std::string a = new_boundary();
  const std::string b = new_boundary();
  // Four groups of 16 hex digits joined by three hyphens give 4*16 + 3 = 67 characters. Two
  // different results give a rough check that boundaries are not fixed.
  EXPECT_TRUE(std::regex_match(a, std::regex{"[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}"})) << a;
  EXPECT_EQ(a.size(), 67U);
  EXPECT_NE(a, b);
}

TEST(DictateResponse, DecodingRules) {
  const DictateResponse full{"hola", "Hola.", "Hola!", "groq", "m", 42};
  struct Row {
    const char* name;
    const char* body;
    bool decodes;
  };
  // Fields may come by name in any order, with unknown members ignored, or as a six-element array.
  // latency_ms must be a non-negative integer with no fraction, so -1, 2.5, 2.0 and "42" all fail.
  // Missing, null or repeated fields and an empty body fail too.
  const Row rows[] = {
      {"all six",
       R"({"raw_transcript":"hola","corrected_transcript":"Hola.","final_text":"Hola!","provider":"groq","model":"m","latency_ms":42})",
       true},
      {"by name, unknown members ignored",
       R"({"x":[1],"latency_ms":42,"model":"m","provider":"groq","final_text":"Hola!","corrected_transcript":"Hola.","raw_transcript":"hola"})",
       true},
      {"array form", R"(["hola","Hola.","Hola!","groq","m",42])", true},
      {"model missing",
       R"({"raw_transcript":"hola","corrected_transcript":"Hola.","final_text":"Hola!","provider":"groq","latency_ms":42})",
       false},
      {"model null",
       R"({"raw_transcript":"hola","corrected_transcript":"Hola.","final_text":"Hola!","provider":"groq","model":null,"latency_ms":42})",
       false},
      {"latency negative", R"(["hola","Hola.","Hola!","groq","m",-1])", false},
      {"latency fractional", R"(["hola","Hola.","Hola!","groq","m",2.5])", false},
      {"latency with a zero fraction", R"(["hola","Hola.","Hola!","groq","m",2.0])", false},
      {"latency as text", R"(["hola","Hola.","Hola!","groq","m","42"])", false},
      {"array too short", R"(["hola","Hola.","Hola!","groq","m"])", false},
      {"member twice",
       R"({"raw_transcript":"hola","raw_transcript":"hola","corrected_transcript":"Hola.","final_text":"Hola!","provider":"groq","model":"m","latency_ms":42})",
       false},
      {"empty body", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decode_dictate_response(row.body);
    ASSERT_EQ(decoded.has_value(), row.decodes) << (decoded ? "" : decoded.error().detail());
    if (decoded) {
      EXPECT_EQ(*decoded, full);
    } else {
      // Every refusal is expected to be a serialization error.
      EXPECT_EQ(decoded.error().kind(), ErrorKind::serialization);
    }
  }
}

}  // namespace
}  // namespace velno::api
