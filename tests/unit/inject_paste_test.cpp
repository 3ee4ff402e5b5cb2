/*
 * Tests how the Injector gets a transcript into the focused window, using fake clipboard, keyboard
 * and sleeper objects that write to one timeline journal, so each step's millisecond is checked.
 * The plain course snapshots the user's clipboard, writes the transcript and polls until it shows.
 * It then sends Ctrl+V 60 ms later and writes the snapshot back only if the clipboard still holds
 * the transcript. Where the clipboard reports its readers, a Ctrl+V counts only once the focused
 * application fetches the text; unanswered ones are held, watched and ordered against later
 * pastes. Terminals and Emacs are typed a sanitised text instead, and texts with control
 * characters are not typed into other windows.
 */
#include "inject/paste.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_keyboard.hpp"
#include "fakes/fake_sleeper.hpp"
#include "fakes/log_capture.hpp"
#include "inject/terminal.hpp"
#include "inject/typing.hpp"

namespace velno::inject {
namespace {

using namespace std::chrono_literals;
using testing::ClipContent;
using testing::FakeClipboard;
using testing::FakeKeyboard;
using testing::FakeSleeper;
using testing::file_list;
using testing::image_content;
using testing::text_and_image;
using testing::text_content;
using Lines = std::vector<std::string>;

// A two-pixel RGBA image, four channel bytes per pixel, used as the image kind of clipboard
// content so snapshots and restores of images compare by value.
const platform::RgbaImage kScreenshot{.width = 2, .height = 1, .pixels = {1, 2, 3, 255, 4, 5, 6, 128}};

// Expected log lines are compared whole: level, target, wording and trailing key=value fields must
// all match. The 100 here is the same commit window the polling tests trace.
const std::string kCommitWarn =
    "WARN velno_lib::inject: clipboard did not commit our text in time; aborting paste to avoid stale content "
    "timeout_ms=100";
const std::string kCtrlVWarn =
    "WARN velno_lib::inject: Ctrl+V keystroke was not delivered; trying character typing fallback";
const std::string kTypingWarn = "WARN velno_lib::inject: character typing also blocked; transcript left on clipboard";
const std::string kPastedDebug = "DEBUG velno_lib::inject: transcript pasted via Ctrl+V";
const std::string kTypedDebug = "DEBUG velno_lib::inject: transcript injected via character typing";
const std::string kChangedDebug = "DEBUG velno_lib::inject: clipboard changed since paste; skipping restore";
// The 3000 matches the bound the fetch tests use: keys at 60 ms, last accepted fetch at 3060 ms.
const std::string kNotFetchedWarn =
    "WARN velno_lib::inject: the focused window did not fetch the text after Ctrl+V; transcript left on clipboard "
    "timeout_ms=3000";
const std::string kLineBreakWarn =
    "WARN velno_lib::inject: transcript holds a line break; not typed, left on clipboard";

/// One paste over fresh fakes; the user's clipboard holds `before`.
struct PasteRig {
  // "anterior" is the user's earlier text that the restore tests expect back. reads_seen makes the
  // fake clipboard report which application fetches the text, which changes how the injector
  // decides that a Ctrl+V was delivered.
  explicit PasteRig(ClipContent before = text_content("anterior"), bool reads_seen = false)
      : clipboard{timeline, std::move(before), reads_seen}, keyboard{timeline} {}
  // An empty tag, so the rig that reports readers is picked by overload instead of a bare bool at
  // each call.
  struct FetchesSeen {};
  /// The clipboard tells when our text is read, as on X11.
  explicit PasteRig(FetchesSeen, ClipContent before = text_content("anterior")) : PasteRig{std::move(before), true} {}
  // Gives only the outcome. Tests that also check the paste key or the undelivered reason call
  // injector.paste directly.
  Result<InjectOutcome> paste(std::string_view text) { return injector.paste_transcript(text); }

  // Order matters: clipboard and keyboard are built from timeline in the initialiser list, and
  // injector from all three. Moving a field above the ones it uses would hand an unbuilt object to
  // its constructor.
  FakeSleeper timeline;
  FakeClipboard clipboard;
  FakeKeyboard keyboard;
  Injector injector{clipboard, keyboard, timeline};
  // Collects every line logged while the rig lives; tests compare the full list, so an unexpected
  // extra line fails them.
  testing::LogCapture log;
};

// Traced: the snapshot read and the transcript write at 0, one read at 0 confirms the text,
// Ctrl+V's four records go 60 ms later, and 300 ms after the keys (360 ms) the clipboard is read
// again and "anterior" is written back.
TEST(PasteTranscript, PastesThenRestoresThePreviousTextAfter300ms) {
  PasteRig rig;
  ASSERT_EQ(rig.paste("¿Qué tal, señora? 🎤"), InjectOutcome::pasted);
  EXPECT_EQ(rig.timeline.journal(), (Lines{
                                        "0 clipboard read_text",
                                        "0 clipboard write_text «¿Qué tal, señora? 🎤»",
                                        "0 clipboard read_text",
                                        "60 keyboard send 4 accepted 4",
                                        "360 clipboard read_text",
                                        "360 clipboard write_text «anterior»",
                                    }));
  // A single plan, and it is Ctrl+V, proves the typing fallback did not run.
  EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{ctrl_v_inputs()});
  EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
  // Every open of the clipboard, including the restore's, has been closed by the end.
  EXPECT_FALSE(rig.clipboard.is_open());
  EXPECT_EQ(rig.log.lines(), Lines{kPastedDebug});
}

// The write shows at 25 ms, so the polls at 0, 10 and 20 miss and the one at 30 sees it. The keys
// go at 30 + 60 = 90 and the restore at 90 + 300 = 390: both delays count from confirmation, not
// from the write.
TEST(PasteTranscript, WaitsForTheClipboardToShowTheTextPollingEvery10ms) {
  PasteRig rig;
  rig.clipboard.show_writes_after(25ms);
  ASSERT_EQ(rig.paste("hola"), InjectOutcome::pasted);
  EXPECT_EQ(rig.timeline.journal(), (Lines{
                                        "0 clipboard read_text",
                                        "0 clipboard write_text «hola»",
                                        "0 clipboard read_text",
                                        "10 clipboard read_text",
                                        "20 clipboard read_text",
                                        "30 clipboard read_text",
                                        "90 keyboard send 4 accepted 4",
                                        "390 clipboard read_text",
                                        "390 clipboard write_text «anterior»",
                                    }));
}

// Three ways the commit check fails: the text shows after the 100 ms window, another tool rewrites
// it at once, or every read after the snapshot fails. Each gives left_on_clipboard with no keys
// sent.
TEST(PasteTranscript, LeavesTheTextWhenTheClipboardDoesNotShowItWithin100ms) {
  struct Case {
    const char* name;
    void (*script)(FakeClipboard&);
    ClipContent after;
  };
  const Case cases[] = {
      {"shown too late", [](FakeClipboard& c) { c.show_writes_after(101ms); }, text_content("hola")},
      {"a clipboard tool rewrites it at once", [](FakeClipboard& c) { c.rewrite_writes_with("HOLA"); },
       text_content("HOLA")},
      {"every read fails",
       [](FakeClipboard& c) {
         // Text reads count from 1, the snapshot's read. Failing reads 2 to 19 covers all eleven
         // polls of the window.
         for (int n = 2; n < 20; ++n) c.fail_text_read(n, "read refused");
       },
       text_content("hola")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    c.script(rig.clipboard);
    EXPECT_EQ(rig.paste("hola"), InjectOutcome::left_on_clipboard);
    const Lines& journal = rig.timeline.journal();
    ASSERT_EQ(journal.size(), 2u + 11u);  // snapshot, set, then reads at 0, 10, ..., 100 ms
    EXPECT_EQ(journal.back(),
              c.name == std::string{"every read fails"} ? "100 clipboard read_text failed" : "100 clipboard read_text");
    EXPECT_TRUE(rig.keyboard.plans().empty()) << "no keystrokes";
    // A full extra second shows that no delayed restore was scheduled after an aborted paste; the
    // clipboard keeps what it held when the check gave up.
    rig.timeline.sleep_for(1s);
    EXPECT_EQ(rig.clipboard.content(), c.after) << "nothing restored";
    EXPECT_EQ(rig.log.lines(), Lines{kCommitWarn});
  }
}

// Ctrl+V is four records. Any smaller answer, 0 or a partial 3, counts as not delivered. The
// transcript is then typed at the same 60 ms and restored on the usual schedule, at 360.
TEST(PasteTranscript, TypesWhenCtrlVIsNotFullyDelivered) {
  for (std::size_t accepted : {0u, 3u}) {
    SCOPED_TRACE(accepted);
    PasteRig rig;
    rig.keyboard.answer_next(accepted);
    ASSERT_EQ(rig.paste("ñ🎤"), InjectOutcome::typed);
    ASSERT_EQ(rig.keyboard.plans().size(), 2u);
    // The expected second plan is exactly the typing records for the transcript; for "ñ🎤" the
    // journal shows 6 of them.
    const auto records = unicode_typing_inputs("ñ🎤");
    EXPECT_EQ(rig.keyboard.plans()[1], platform::KeyPlan(records.begin(), records.end()));
    EXPECT_EQ(rig.timeline.journal(), (Lines{
                                          "0 clipboard read_text",
                                          "0 clipboard write_text «ñ🎤»",
                                          "0 clipboard read_text",
                                          "60 keyboard send 4 accepted " + std::to_string(accepted),
                                          "60 keyboard send 6 accepted 6",
                                          "360 clipboard read_text",
                                          "360 clipboard write_text «anterior»",
                                      }));
    EXPECT_EQ(rig.log.lines(), (Lines{kCtrlVWarn, kTypedDebug}));
  }
}

// An empty transcript has no typing records, so the fallback reports typed without a second call
// to the keyboard, and the snapshot is still put back.
TEST(PasteTranscript, AnEmptyTranscriptIsTypedWithoutSendingRecords) {
  PasteRig rig;
  rig.keyboard.answer_next(0);
  ASSERT_EQ(rig.paste(""), InjectOutcome::typed);
  EXPECT_EQ(rig.keyboard.plans().size(), 1u) << "only Ctrl+V was sent";
  EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
}

// A typing answer short of the full count is a refusal. The paste ends at 60 ms with no 300 ms
// wait, and the transcript stays on the clipboard for the user.
TEST(PasteTranscript, LeavesTheTextWhenTypingIsRefusedTooAndRestoresNothing) {
  struct Case {
    const char* name;
    std::size_t typing_accepted;
  };
  // "hola" is 8 typing records; a partial insert keeps what went in but still counts as refused.
  const Case cases[] = {{"input blocked", 0}, {"only part of the records went in", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    rig.keyboard.answer_next(0);
    rig.keyboard.answer_next(c.typing_accepted);
    EXPECT_EQ(rig.paste("hola"), InjectOutcome::left_on_clipboard);
    EXPECT_EQ(rig.timeline.journal().back(), "60 keyboard send 8 accepted " + std::to_string(c.typing_accepted));
    EXPECT_EQ(rig.timeline.elapsed(), 60ms) << "no wait after a refusal";
    EXPECT_EQ(rig.clipboard.content(), text_content("hola"));
    EXPECT_EQ(rig.log.lines(), (Lines{kCtrlVWarn, kTypingWarn}));
  }
}

// Failing to write the transcript is the path that returns an error instead of an outcome. The
// detail carries a "clipboard set: " prefix, no keys go out, nothing is logged, and the user's
// content was never replaced.
TEST(PasteTranscript, FailsWhenTheClipboardCannotBeWrittenAndRestoresNothing) {
  struct Case {
    const char* name;
    void (*script)(FakeClipboard&);
    std::string detail;
  };
  const Case cases[] = {
      {"write refused", [](FakeClipboard& c) { c.fail_text_write(1, "SetClipboardData failed"); },
       "clipboard set: SetClipboardData failed"},
      // Six refused opens for each of the snapshot's two reads, then six for the set.
      {"held open by another application through every attempt", [](FakeClipboard& c) { c.hold_open(18); },
       "clipboard set: clipboard held open by another application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    c.script(rig.clipboard);
    EXPECT_EQ(rig.paste("hola"), fail(AppError::unexpected(c.detail)));
    EXPECT_TRUE(rig.keyboard.plans().empty());
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
    EXPECT_TRUE(rig.log.lines().empty());
  }
}

TEST(PasteTranscript, GoesOnWhenTheClipboardIsReleasedBeforeTheSixthAttempt) {
  PasteRig rig;
  rig.clipboard.hold_open(17);  // the snapshot finds nothing; the set opens at its sixth attempt
  ASSERT_EQ(rig.paste("hola"), InjectOutcome::pasted);
  // Three opening rounds each sleep five times 5 ms: the snapshot's two reads fail all six tries
  // and the set opens on its sixth. That adds 75 ms before the normal 360 ms course.
  EXPECT_EQ(rig.timeline.elapsed(), 3 * 25ms + 360ms);
  EXPECT_EQ(rig.clipboard.content(), text_content("hola")) << "an empty snapshot restores nothing";
}

// open_clipboard makes at most six tries with a 5 ms sleep between them and none after the last,
// so one open waits at most 25 ms. Six held tries give the error string.
TEST(OpenClipboard, TriesSixTimesFiveMillisecondsApart) {
  struct Case {
    const char* name;
    int held_attempts;
    bool opens;
    int attempts;
  };
  const Case cases[] = {
      {"free at once", 0, true, 1},
      {"released before the last attempt", 5, true, 6},
      {"held through every attempt", 6, false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSleeper timeline;
    FakeClipboard clipboard{timeline};
    clipboard.hold_open(c.held_attempts);
    auto access = open_clipboard(clipboard, timeline);
    EXPECT_EQ(access.has_value(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(access.error(), "clipboard held open by another application");
    }
    EXPECT_EQ(clipboard.open_attempts(), c.attempts);
    // One sleep fewer than tries: for example 6 tries give five 5 ms sleeps, and a first-try open
    // gives none.
    EXPECT_EQ(timeline.sleeps(), std::vector<std::chrono::milliseconds>(std::size_t(c.attempts - 1), 5ms));
  }
}

// take_snapshot keeps a single kind. Text wins, even empty text. An image is taken only when text
// is absent or unreadable. Anything else, such as a file list, or failures on both reads give
// EmptyClipboard, and none of these read errors is logged.
TEST(TakeSnapshot, PrefersTextThenImageElseEmpty) {
  struct Case {
    const char* name;
    ClipContent content;
    void (*script)(FakeClipboard&);
    ClipboardSnapshot want;
  };
  // A no-op script for cases that need no failure injected.
  const auto none = [](FakeClipboard&) {};
  const Case cases[] = {
      {"text", text_content("anterior"), none, ClipboardSnapshot{std::string{"anterior"}}},
      {"an empty text counts", text_content(""), none, ClipboardSnapshot{std::string{}}},
      {"image", image_content(kScreenshot), none, ClipboardSnapshot{kScreenshot}},
      {"text and image keep only the text", text_and_image("pie de foto", kScreenshot), none,
       ClipboardSnapshot{std::string{"pie de foto"}}},
      {"a file list is empty", file_list(), none, ClipboardSnapshot{EmptyClipboard{}}},
      {"nothing at all", ClipContent{}, none, ClipboardSnapshot{EmptyClipboard{}}},
      {"unreadable text falls back to the image", text_and_image("x", kScreenshot),
       [](FakeClipboard& c) { c.fail_text_read(1, "locked"); }, ClipboardSnapshot{kScreenshot}},
      {"unreadable text and image are empty", text_and_image("x", kScreenshot),
       [](FakeClipboard& c) {
         c.fail_text_read(1, "locked");
         c.fail_image_reads("corrupt PNG");
       },
       ClipboardSnapshot{EmptyClipboard{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{c.content};
    c.script(rig.clipboard);
    EXPECT_EQ(rig.injector.take_snapshot(), c.want);
    EXPECT_TRUE(rig.log.lines().empty()) << "snapshot errors are not reported";
  }
}

// Only the snapshot's kind comes back. Text plus image ends as text alone, and a file list, never
// saved, leaves the transcript where it is.
TEST(PasteTranscript, PutsEachKindOfPreviousContentBackAsItsSnapshot) {
  struct Case {
    const char* name;
    ClipContent before;
    ClipContent after;
  };
  const Case cases[] = {
      {"text comes back", text_content("anterior"), text_content("anterior")},
      {"an image comes back as an image", image_content(kScreenshot), image_content(kScreenshot)},
      {"text and image: only the text comes back", text_and_image("pie", kScreenshot), text_content("pie")},
      {"a file list is not saved: the transcript stays", file_list(), text_content("hola")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{c.before};
    ASSERT_EQ(rig.paste("hola"), InjectOutcome::pasted);
    EXPECT_EQ(rig.clipboard.content(), c.after);
  }
}

// The restore reads the clipboard just before writing. Content put there by another application,
// even at the very millisecond of that read (360 ms), differs from the transcript and is kept.
TEST(PasteTranscript, KeepsNewerContentPutThereBeforeTheRestore) {
  struct Case {
    const char* name;
    std::chrono::milliseconds at;
    ClipContent after;
  };
  const Case cases[] = {
      {"replaced by the target application within the 300 ms", 200ms, text_content("del editor")},
      {"replaced just before the restore reads", 360ms, text_content("del editor")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    rig.clipboard.replace_at(c.at, text_content("del editor"));
    ASSERT_EQ(rig.paste("hola"), InjectOutcome::pasted);
    // The extra 10 ms shows that no later write undoes the replacement.
    rig.timeline.sleep_for(10ms);
    EXPECT_EQ(rig.clipboard.content(), c.after);
  }
}

// restore_clipboard writes the snapshot back only when the clipboard's text equals the pasted text
// byte for byte. A failed read, non-text content or any difference, even one trailing space, skips
// the restore with a debug line; a failed write logs a warning. An empty snapshot writes nothing,
// and the clipboard is closed in every case.
TEST(RestoreClipboard, RestoresOnlyWhileTheClipboardStillHoldsThePastedText) {
  struct Case {
    const char* name;
    ClipContent now;
    ClipboardSnapshot snapshot;
    void (*script)(FakeClipboard&);
    ClipContent after;
    Lines log;
  };
  const auto none = [](FakeClipboard&) {};
  const Case cases[] = {
      {"text", text_content("hola"), std::string{"anterior"}, none, text_content("anterior"), {}},
      {"empty text", text_content("hola"), std::string{}, none, text_content(""), {}},
      {"image", text_content("hola"), kScreenshot, none, image_content(kScreenshot), {}},
      {"empty snapshot leaves the transcript", text_content("hola"), EmptyClipboard{}, none, text_content("hola"), {}},
      {"unreadable clipboard",
       text_content("hola"),
       std::string{"anterior"},
       [](FakeClipboard& c) { c.fail_text_read(1, "clipboard locked"); },
       text_content("hola"),
       {"DEBUG velno_lib::inject: could not read clipboard pre-restore; skipping error=clipboard locked"}},
      {"no text on the clipboard any more",
       image_content(kScreenshot),
       std::string{"anterior"},
       none,
       image_content(kScreenshot),
       {"DEBUG velno_lib::inject: could not read clipboard pre-restore; skipping error=no text on the clipboard"}},
      {"other text",
       text_content("otra cosa"),
       std::string{"anterior"},
       none,
       text_content("otra cosa"),
       {kChangedDebug}},
      {"same text with one more byte",
       text_content("hola "),
       std::string{"anterior"},
       none,
       text_content("hola "),
       {kChangedDebug}},
      {"text write fails",
       text_content("hola"),
       std::string{"anterior"},
       [](FakeClipboard& c) { c.fail_text_write(1, "access denied"); },
       text_content("hola"),
       {"WARN velno_lib::inject: failed to restore previous clipboard text error=access denied"}},
      {"image write fails",
       text_content("hola"),
       kScreenshot,
       [](FakeClipboard& c) { c.fail_image_writes("out of memory"); },
       text_content("hola"),
       {"WARN velno_lib::inject: failed to restore previous clipboard image error=out of memory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{c.now};
    c.script(rig.clipboard);
    rig.injector.restore_clipboard(c.snapshot, "hola");
    EXPECT_EQ(rig.clipboard.content(), c.after);
    EXPECT_EQ(rig.log.lines(), c.log);
    EXPECT_FALSE(rig.clipboard.is_open());
  }
}

// A failed restore is only logged: the outcome stays pasted or typed and the transcript stays on
// the clipboard.
TEST(PasteTranscript, OutcomeStaysWhenTheRestoreFails) {
  struct Case {
    const char* name;
    void (*script)(FakeClipboard&);
    std::string log;
  };
  // Text reads: 1 snapshot, 2 commit, 3 restore. Text writes: 1 set, 2 restore.
  const Case cases[] = {
      {"cannot read", [](FakeClipboard& c) { c.fail_text_read(3, "locked"); },
       "DEBUG velno_lib::inject: could not read clipboard pre-restore; skipping error=locked"},
      {"cannot write", [](FakeClipboard& c) { c.fail_text_write(2, "denied"); },
       "WARN velno_lib::inject: failed to restore previous clipboard text error=denied"},
  };
  for (const auto& c : cases) {
    // Ctrl+V and the typing fallback end in the same restore step, so each failure is checked
    // after both routes.
    for (bool typing : {false, true}) {
      SCOPED_TRACE(std::string{c.name} + (typing ? " after typing" : " after Ctrl+V"));
      PasteRig rig;
      c.script(rig.clipboard);
      if (typing) rig.keyboard.answer_next(0);
      EXPECT_EQ(rig.paste("hola"), typing ? InjectOutcome::typed : InjectOutcome::pasted);
      EXPECT_EQ(rig.clipboard.content(), text_content("hola"));
      const Lines log = rig.log.lines();
      // A search, not equality, because the log also holds the outcome's own lines around the
      // restore line.
      EXPECT_NE(std::find(log.begin(), log.end(), c.log), log.end());
    }
  }
}

// ---- where the clipboard tells who reads it (X11) ------------------------------------------

platform::KeyPlan typing_plan(std::string_view text) {
  // The plan the keyboard should receive when text is typed, for comparing against the recorded
  // plans.
  const auto records = unicode_typing_inputs(text);
  return platform::KeyPlan(records.begin(), records.end());
}

// Mixes accented letters, guillemets, the euro sign, a dash and an emoji, so typing and journal
// checks cover text beyond ASCII, including a character outside the Basic Multilingual Plane.
const std::string kTranscript = "¿Qué tal, señor Muñoz? Añadí «comillas», el pingüino y 3,5 € — ¡listo! 🎉";

// When reads are seen, delivery is the focused application's fetch, and the restore follows 100 ms
// after that fetch instead of 300 ms after the keys. A fetch at 3060 ms, exactly 3 s after the
// keys, still counts.
TEST(PasteWhereReadsAreSeen, CountsCtrlVDeliveredWhenTheWindowFetchesTheTextAndRestoresAfterIt) {
  struct Case {
    const char* name;
    std::chrono::milliseconds fetch_at;
  };
  // The keys go out at 60 ms; the bound is 3 s after them.
  const Case cases[] = {
      {"at once", 70ms},
      {"a window busy for 1.5 s", 1560ms},
      {"at the bound", 3060ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    rig.clipboard.fetch_at(c.fetch_at);
    ASSERT_EQ(rig.paste(kTranscript), InjectOutcome::pasted);
    const auto at = std::to_string(c.fetch_at.count());
    // The restore time follows the fetch; for example a fetch at 1560 ms gives the read and write
    // at 1660.
    const auto restore = std::to_string((c.fetch_at + 100ms).count());
    EXPECT_EQ(rig.timeline.journal(), (Lines{
                                          "0 clipboard read_text",
                                          "0 clipboard write_text «" + kTranscript + "»",
                                          "0 clipboard read_text",
                                          "60 keyboard send 4 accepted 4",
                                          at + " application 1 fetched «" + kTranscript + "»",
                                          restore + " clipboard read_text",
                                          restore + " clipboard write_text «anterior»",
                                      }));
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
    EXPECT_EQ(rig.log.lines(), Lines{kPastedDebug});
  }
}

// With no fetch inside the bound, the result is left_on_clipboard with reason unanswered, and no
// typing follows. A fetch at 30 ms, before the keys, cannot answer this Ctrl+V and is ignored.
TEST(PasteWhereReadsAreSeen, LeavesTheTextAndTypesNothingWhenNoWindowFetchesItWithinTheBound) {
  struct Case {
    const char* name;
    void (*script)(FakeClipboard&);
  };
  const Case cases[] = {
      {"nobody fetches", [](FakeClipboard&) {}},
      // The Ctrl+V waits in a stopped window: whenever it is served, it gets the transcript.
      {"the fetch comes after the bound", [](FakeClipboard& c) { c.fetch_at(3061ms); }},
      {"a window stopped for 5 s", [](FakeClipboard& c) { c.fetch_at(5060ms); }},
      // A clipboard manager copying the text as it appears is no paste.
      {"only a clipboard manager fetched, before the keys", [](FakeClipboard& c) { c.fetch_at(30ms); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    c.script(rig.clipboard);
    // The window may still paste it: the notice has to say so.
    ASSERT_EQ(rig.injector.paste(kTranscript),
              (PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::unanswered}));
    EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{ctrl_v_inputs()}) << "nothing typed";
    Lines journal = rig.timeline.journal();
    // Late fetches may still be journaled. Dropping them lets one expected list serve every case
    // and shows that no restore read or write follows the keys.
    std::erase_if(journal, [](const std::string& line) { return line.find(" fetched «") != line.npos; });
    EXPECT_EQ(journal, (Lines{
                           "0 clipboard read_text",
                           "0 clipboard write_text «" + kTranscript + "»",
                           "0 clipboard read_text",
                           "60 keyboard send 4 accepted 4",
                       }));
    // Ten seconds on, after the late fetch in two cases, still no restore has run for an
    // unanswered paste.
    rig.timeline.sleep_for(10s);
    EXPECT_EQ(rig.clipboard.content(), text_content(kTranscript)) << "never the old clipboard";
    EXPECT_EQ(rig.log.lines(), Lines{kNotFetchedWarn});
  }
}

// When nothing fetches and nothing is typed, the transcript stays. A line feed or carriage return
// bars typing after refused keys and logs its own warning, so only the Ctrl+V plan goes out.
TEST(PasteWhereReadsAreSeen, LeavesTheTextOnTheClipboardWhenItIsNeitherFetchedNorTyped) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> answers;  // the keyboard's answers, Ctrl+V first
    Lines log;
    std::size_t plans;
  };
  const Case cases[] = {
      {"keys and typing refused", "hola", {0, 0}, {kCtrlVWarn, kTypingWarn}, 2},
      {"not fetched: a line feed", "uno\ndos", {4}, {kNotFetchedWarn}, 1},
      // Typing a line break presses Return, which would run the text in a terminal.
      {"a line feed is never typed after refused keys", "uno\ndos", {0}, {kCtrlVWarn, kLineBreakWarn}, 1},
      {"nor a carriage return", "uno\rdos", {0}, {kCtrlVWarn, kLineBreakWarn}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    for (std::size_t answer : c.answers) rig.keyboard.answer_next(answer);
    EXPECT_EQ(rig.paste(c.text), InjectOutcome::left_on_clipboard);
    EXPECT_EQ(rig.keyboard.plans().size(), c.plans);
    rig.timeline.sleep_for(10s);
    EXPECT_EQ(rig.clipboard.content(), text_content(c.text)) << "the transcript stays for the user";
    EXPECT_EQ(rig.log.lines(), c.log);
  }
}

// The fetch at 500 ms sets the restore at 600. That read finds the editor's text from 550 ms, logs
// the change and keeps it; the paste still counts as pasted.
TEST(PasteWhereReadsAreSeen, KeepsWhatTheWindowPutOnTheClipboardAfterItsFetch) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  rig.clipboard.fetch_at(500ms);
  rig.clipboard.replace_at(550ms, text_content("del editor"));
  ASSERT_EQ(rig.paste("hola"), InjectOutcome::pasted);
  EXPECT_EQ(rig.clipboard.content(), text_content("del editor"));
  EXPECT_EQ(rig.log.lines(), (Lines{kChangedDebug, kPastedDebug}));
}

// The application that fetched is served the transcript again on a later read within seconds, even
// though every other reader has seen "anterior" since 300 ms. A read about 6 s after the first no
// longer gets it.
TEST(PasteWhereReadsAreSeen, AWindowReadingAgainAfterItsPasteHandlerGetsTheTextWhileOthersGetTheirClipboardBack) {
  struct Case {
    const char* name;
    std::chrono::milliseconds second_read;  // after the first, at 200 ms
    std::string second_gets;
  };
  // A browser reads before the page's paste handler and again after it.
  const Case cases[] = {
      {"a handler of 100 ms", 300ms, kTranscript},
      {"700 ms", 900ms, kTranscript},
      {"2.5 s", 2700ms, kTranscript},
      {"4 s", 4200ms, kTranscript},
      // The person's own Ctrl+V there, long after: their own clipboard.
      {"a read 6 s after the first", 6300ms, "anterior"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    rig.clipboard.fetch_at(200ms);
    rig.clipboard.fetch_at(c.second_read);
    ASSERT_EQ(rig.paste(kTranscript), InjectOutcome::pasted);
    EXPECT_EQ(rig.timeline.elapsed(), 300ms) << "restored 100 ms after the first read";
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior")) << "for every other reader";
    rig.timeline.sleep_for(10s);
    EXPECT_EQ(rig.clipboard.fetched_texts(), (Lines{kTranscript, c.second_gets}));
  }
}

// A new paste ends the serving of the previous transcript: the fetch at 500 ms comes after the
// second paste's keys, so it gets "dos", not "uno".
TEST(PasteWhereReadsAreSeen, TheNextPasteEndsTheTextServedForThePreviousOne) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  rig.clipboard.fetch_at(200ms);
  ASSERT_EQ(rig.paste("uno"), InjectOutcome::pasted);
  rig.clipboard.fetch_at(500ms);  // the second paste's Ctrl+V goes out at 360 ms
  ASSERT_EQ(rig.paste("dos"), InjectOutcome::pasted);
  EXPECT_EQ(rig.clipboard.fetched_texts(), (Lines{"uno", "dos"}));
  EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
}

// A window stopped 5 s: the first paste gives up on it at 3060 ms; its Ctrl+V is still there.
const std::string kKeptAsideWarn =
    "WARN velno_lib::inject: the focused window has not answered the previous Ctrl+V; transcript kept aside "
    "timeout_ms=5000";
// Logged when the window answers but fetched nothing after its Ctrl+V. Nothing is held, so no
// later paste waits on it.
const std::string kIgnoredWarn =
    "WARN velno_lib::inject: the focused window handles its input but did not fetch the text after Ctrl+V; transcript "
    "left on clipboard";

// A paste into a stopped window ends unanswered at 3060 ms. A second paste to that window waits up
// to 5 s for the first Ctrl+V to be served before sending its own. If the window wakes in time,
// both land in order; if not, the second is kept aside with no keys sent. A paste to another
// window goes at once.
TEST(PasteAfterAnUnansweredCtrlV, EachTextLandsOnceInOrderOrIsKeptAside) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> wakes_at;  // the stopped window serves its Ctrl+V
    std::optional<platform::FocusedWindow> second_window;
    PasteResult second;
    Lines fetched;          // what the focused window received, in order
    std::string clipboard;  // after both and a wait
    std::size_t key_plans;
  };
  const platform::FocusedWindow editor{platform::WindowClass{"mousepad", "Mousepad"}, false, 1, 1001};
  const platform::FocusedWindow browser{platform::WindowClass{"chromium", "Chromium"}, false, 2, 1002};
  const Case cases[] = {
      {"the window wakes during the wait: both land, then the person's clipboard is back",
       5060ms,
       editor,
       PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v},
       {"uno", "dos"},
       "anterior",
       2},
      {"it stays stopped past the wait: the second is kept aside",
       9000ms,
       editor,
       PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::kept_aside},
       {"uno"},
       "uno",
       1},
      // Another window: the late one gets the earlier text back on the clipboard after it.
      {"the second goes to another window",
       std::nullopt,
       browser,
       PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v},
       {"dos"},
       "uno",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    // Keyboard and clipboard are both told the focus, so the window the keys go to and the reading
    // application agree.
    rig.keyboard.focus(editor);
    rig.clipboard.focus_application(editor.pid);
    ASSERT_EQ(rig.injector.paste("uno"),
              (PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::unanswered}));
    ASSERT_EQ(rig.timeline.elapsed(), 3060ms);
    if (c.wakes_at) rig.clipboard.fetch_at(*c.wakes_at);
    if (c.second_window) {
      rig.keyboard.focus(*c.second_window);
      rig.clipboard.focus_application(c.second_window->pid);
    }
    // The second paste's own Ctrl+V is fetched 100 ms after its keys, wherever they go.
    rig.keyboard.on_send([&rig] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms); });
    EXPECT_EQ(rig.injector.paste("dos"), c.second);
    rig.timeline.sleep_for(10s);
    EXPECT_EQ(rig.clipboard.fetched_texts(), c.fetched) << "none twice, none lost";
    EXPECT_EQ(rig.clipboard.content(), text_content(c.clipboard));
    EXPECT_EQ(rig.keyboard.plans().size(), c.key_plans);
    const Lines log = rig.log.lines();
    // Exactly one kept-aside warning when the second was kept aside, none otherwise.
    EXPECT_EQ(std::count(log.begin(), log.end(), kKeptAsideWarn),
              c.second.undelivered == Undelivered::kept_aside ? 1 : 0);
  }
}

/// A window as the keyboard tells it: its class, the window itself and its process.
platform::FocusedWindow window_of(std::optional<platform::WindowClass> window_class, std::uint64_t id) {
  platform::FocusedWindow window;
  window.window_class = std::move(window_class);
  window.id = id;
  // The pid is id + 1000, so window 1 belongs to application 1001, the pid the tests hand to
  // fetch_at.
  window.pid = static_cast<std::int64_t>(id + 1000);
  return window;
}

/// The focus moves to `window`, whose application the clipboard knows by its process.
void focus(PasteRig& rig, const platform::FocusedWindow& window) {
  rig.keyboard.focus(window);
  rig.clipboard.focus_application(window.pid);
}

// Each paste after the first waits 5 s for the stopped window. With five texts and a wake at 30 s,
// the waits end at 8060, 13060, 18060 and 23060 ms, all kept aside. With a wake at 12 s, the third
// paste's wait (8060 to 13060) spans it, so the third is sent and lands after "uno".
TEST(PasteAfterAnUnansweredCtrlV, DictationsIntoAStoppedWindowLandOnceInOrderOrAreKeptAside) {
  struct Case {
    const char* name;
    Lines texts;
    std::chrono::milliseconds wakes_at;
    Lines fetched;  // what the window pasted, in order
    std::size_t kept_aside;
  };
  const Case cases[] = {
      // The third waits from 8060 ms on; the window wakes at 12 s and pastes the first.
      {"three during 12 s", {"uno", "dos", "tres"}, 12s, {"uno", "tres"}, 1},
      {"five during 30 s", {"uno", "dos", "tres", "cuatro", "cinco"}, 30s, {"uno"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    focus(rig, window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1));
    // Each Ctrl+V is fetched when the window runs: 100 ms after the keys, or when it wakes.
    rig.keyboard.on_send(
        [&rig, &c] { rig.clipboard.fetch_at(std::max(rig.timeline.elapsed() + 100ms, c.wakes_at), 1001); });

    // Through the hook's max(), the first paste's keys at 60 ms get their fetch at the wake time,
    // and the fetch is tied to application 1001.
    ASSERT_EQ(rig.injector.paste(c.texts[0]),
              (PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::unanswered}));
    std::size_t kept_aside = 0;
    for (std::size_t i = 1; i < c.texts.size(); ++i) {
      const auto result = rig.injector.paste(c.texts[i]);
      ASSERT_TRUE(result.has_value());
      if (result->undelivered == Undelivered::kept_aside) {
        ++kept_aside;
        EXPECT_EQ(rig.clipboard.content(), text_content(c.texts[0])) << "the first one's notice is still true";
      } else {
        EXPECT_EQ(result->outcome, InjectOutcome::pasted);
      }
    }
    // Watched after the last paste, as the queue does.
    while (rig.injector.watch_unanswered(500ms, {}) && rig.timeline.elapsed() < 60s) {
    }
    EXPECT_EQ(rig.clipboard.fetched_texts(), c.fetched) << "none twice, none lost";
    EXPECT_EQ(kept_aside, c.kept_aside);
    // One Ctrl+V per text that landed; texts kept aside sent no keys.
    EXPECT_EQ(rig.keyboard.plans().size(), c.fetched.size()) << "no Ctrl+V for those kept aside";
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior")) << "the person's clipboard comes back";
    EXPECT_FALSE(rig.injector.has_unanswered());
  }
}

// A paste into another window, even of the same class or with no class, is sent without the 5 s
// wait, and its fetch delivers it. The first window, waking later, still receives "uno". If the
// second window stops too, both stay unanswered and each later fetch gets its own text.
TEST(PasteAfterAnUnansweredCtrlV, AnotherWindowGoesAtOnceAndTheFirstStillGetsItsOwnText) {
  struct Case {
    const char* name;
    std::optional<platform::WindowClass> window_class;  // both windows'
    bool second_stopped;
    Lines fetched;
  };
  const Case cases[] = {
      {"two windows of one class", platform::WindowClass{"mousepad", "Mousepad"}, false, {"dos", "uno"}},
      {"two windows without a class", std::nullopt, false, {"dos", "uno"}},
      // The second one's Ctrl+V also waits: each window wakes to its own text, and the person's
      // clipboard comes back through both.
      {"the second one stopped too", platform::WindowClass{"mousepad", "Mousepad"}, true, {"uno", "dos"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    focus(rig, window_of(c.window_class, 1));
    ASSERT_EQ(rig.injector.paste("uno").map([](const PasteResult& r) { return r.undelivered; }),
              Undelivered::unanswered);

    focus(rig, window_of(c.window_class, 2));
    const auto before_second = rig.timeline.elapsed();
    // Only a running second window fetches its Ctrl+V, 100 ms after the keys.
    if (!c.second_stopped) rig.keyboard.on_send([&rig] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms); });
    const auto second = rig.injector.paste("dos");
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->undelivered, Undelivered::kept_aside);
    // A second window that fetched reports not_taken; one that also stopped stays unanswered.
    EXPECT_EQ(second->undelivered, c.second_stopped ? Undelivered::unanswered : Undelivered::not_taken);
    if (!c.second_stopped) {
      EXPECT_LT(rig.timeline.elapsed() - before_second, 1s) << "at once";
    }

    // The first window wakes; then the second, where it was stopped.
    rig.clipboard.fetch_at(rig.timeline.elapsed() + 1s, 1001);
    if (c.second_stopped) rig.clipboard.fetch_at(rig.timeline.elapsed() + 2s, 1002);
    // The first window wakes 1 s on and the second 2 s on; one 5 s watch covers both and ends with
    // nothing left to watch.
    EXPECT_FALSE(rig.injector.watch_unanswered(5s, {}));
    EXPECT_EQ(rig.clipboard.fetched_texts(), c.fetched) << "each window its own text, once";
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
  }
}

// A window that answers but never fetches has ignored its Ctrl+V. The paste reports ignored,
// nothing is held as unanswered, the next paste goes without waiting, and the clipboard keeps the
// latest transcript.
TEST(PasteAfterAnUnansweredCtrlV, AWindowThatHandlesItsInputButDidNotReadIgnoredItsCtrlVAndHoldsNothing) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  // An editor whose Ctrl+V is a command of its own (Emacs itself is typed its text instead).
  focus(rig, window_of(platform::WindowClass{"jove", "Jove"}, 1));
  // Every window asked reports that it answers.
  rig.keyboard.answer_windows([](const platform::FocusedWindow&) { return platform::WindowAnswer::answers; });

  // Told so, not told to press the key again.
  const PasteResult ignored{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::ignored};
  EXPECT_EQ(rig.injector.paste("uno"), ignored);
  EXPECT_FALSE(rig.injector.has_unanswered());
  const auto second_at = rig.timeline.elapsed();
  EXPECT_EQ(rig.injector.paste("dos"), ignored);
  EXPECT_EQ(rig.keyboard.plans(), (std::vector<platform::KeyPlan>{ctrl_v_inputs(), ctrl_v_inputs()}))
      << "the second was not held";
  // The second paste takes one paste's own course, 3160 ms, with no 5 s hold added.
  EXPECT_EQ(rig.timeline.elapsed() - second_at, 3160ms) << "no wait for the first one's answer";
  EXPECT_EQ(rig.clipboard.content(), text_content("dos"));
  EXPECT_EQ(rig.log.lines(), (Lines{kIgnoredWarn, kIgnoredWarn}));
}

// A window held as unanswered that later answers without fetching stops being held. The next paste
// goes within 1 s, and only "dos" is ever fetched.
TEST(PasteAfterAnUnansweredCtrlV, AWindowBusyAtFirstThatHandlesItsInputLaterWithoutReadingHoldsNothing) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  focus(rig, window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1));
  ASSERT_EQ(rig.injector.paste("uno").map([](const PasteResult& r) { return r.undelivered; }), Undelivered::unanswered);
  rig.keyboard.answer_windows([](const platform::FocusedWindow&) { return platform::WindowAnswer::answers; });
  rig.keyboard.on_send([&rig] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms, 1001); });
  const auto second_at = rig.timeline.elapsed();
  EXPECT_EQ(rig.injector.paste("dos"), (PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v}));
  EXPECT_LT(rig.timeline.elapsed() - second_at, 1s) << "not held for the first one's answer";
  EXPECT_EQ(rig.clipboard.fetched_texts(), Lines{"dos"});
  EXPECT_FALSE(rig.injector.has_unanswered());
}

TEST(PasteAfterAnUnansweredCtrlV, AWindowThatAskedWhatTheClipboardHoldsIsStillPastingThoughItAnswers) {
  // A browser's window answers from one process while its page's paste handler runs in another.
  PasteRig rig{PasteRig::FetchesSeen{}};
  focus(rig, window_of(platform::WindowClass{"firefox-esr", "firefox-esr"}, 1));
  rig.keyboard.answer_windows([](const platform::FocusedWindow&) { return platform::WindowAnswer::answers; });
  // Asking for the clipboard's targets at 90 ms, after the keys, marks the window as still pasting
  // even though it answers. The paste stays unanswered, and the fetch at 4060 ms is picked up by
  // the watch.
  rig.clipboard.ask_targets_at(90ms);
  EXPECT_EQ(rig.injector.paste("uno"),
            (PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::unanswered}));
  rig.clipboard.fetch_at(4060ms, 1001);
  EXPECT_FALSE(rig.injector.watch_unanswered(5s, {}));
  EXPECT_EQ(rig.clipboard.fetched_texts(), Lines{"uno"});
  EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
}

TEST(PasteAfterAnUnansweredCtrlV, AWindowThatReadsRightAsItIsAskedPastedAfterAll) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  focus(rig, window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1));
  // The fetch comes 50 ms after the window is asked. The paste still counts as pasted, not
  // ignored.
  rig.keyboard.answer_windows([&rig](const platform::FocusedWindow&) {
    rig.clipboard.fetch_at(rig.timeline.elapsed() + 50ms);
    return platform::WindowAnswer::answers;
  });
  EXPECT_EQ(rig.injector.paste("uno"), (PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v}));
  EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
}

// While watched, a held Ctrl+V ends when its window fetches, when its process is gone, or after
// minutes of silence. In the last case the transcript stays on the clipboard. A fetch due after
// the watched span leaves it waiting.
TEST(PasteAfterAnUnansweredCtrlV, AWaitingCtrlVIsWatchedUntilItsWindowPastesOrIsGoneOrForMinutes) {
  struct Case {
    const char* name;
    platform::WindowAnswer window_then;  // when asked while watched
    std::optional<std::chrono::milliseconds> fetch_after;
    std::chrono::milliseconds watched;
    std::string clipboard;
    bool still_waiting;
  };
  const Case cases[] = {
      {"it pastes 20 s later", platform::WindowAnswer::silent, 20s, 30s, "anterior", false},
      {"it pastes not yet", platform::WindowAnswer::silent, 40s, 30s, "uno", true},
      {"its process is gone", platform::WindowAnswer::gone, std::nullopt, 1s, "anterior", false},
      // The text stays where its notice said it is.
      {"it stays stopped for minutes", platform::WindowAnswer::silent, std::nullopt, 6min, "uno", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    focus(rig, window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1));
    ASSERT_EQ(rig.injector.paste("uno").map([](const PasteResult& r) { return r.undelivered; }),
              Undelivered::unanswered);
    // From here on, asking the held window gives the case's answer: silent, or gone.
    rig.keyboard.answer_windows([&c](const platform::FocusedWindow&) { return c.window_then; });
    if (c.fetch_after) rig.clipboard.fetch_at(rig.timeline.elapsed() + *c.fetch_after, 1001);
    // The focus moves to a terminal, showing that the watch follows the held window, not whatever
    // has the focus.
    focus(rig, window_of(platform::WindowClass{"xfce4-terminal", "Xfce4-terminal"}, 2));

    // watch_unanswered is stepped in 500 ms slices while it reports something left to watch, up to
    // the case's span.
    const auto end = rig.timeline.elapsed() + c.watched;
    while (rig.injector.watch_unanswered(500ms, {}) && rig.timeline.elapsed() < end) {
    }
    EXPECT_EQ(rig.injector.has_unanswered(), c.still_waiting);
    EXPECT_EQ(rig.clipboard.content(), text_content(c.clipboard));
    if (!c.still_waiting && c.fetch_after) {
      EXPECT_EQ(rig.clipboard.fetched_texts(), Lines{"uno"});
    }
  }
}

TEST(PasteAfterAnUnansweredCtrlV, WatchingStopsWhenAPasteIsWaitingItsTurn) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  focus(rig, window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1));
  ASSERT_TRUE(rig.injector.paste("uno").has_value());
  const auto before = rig.timeline.elapsed();
  int asked = 0;
  // The predicate is polled during the watch. On its second call it returns true, and
  // watch_unanswered returns true within 100 ms instead of finishing the 500 ms slice.
  EXPECT_TRUE(rig.injector.watch_unanswered(500ms, [&asked] { return ++asked == 2; }));
  EXPECT_LT(rig.timeline.elapsed() - before, 100ms);
}

}  // namespace
}  // namespace velno::inject

namespace velno::inject {
namespace {

// ---- a terminal has the focus ----------------------------------------------------------------

const platform::WindowClass kXterm{"xterm", "XTerm"};
const platform::WindowClass kGnomeTerminal{"gnome-terminal-server", "Gnome-terminal"};

// A terminal is typed the transcript instead of Ctrl+V and reports terminal_other. The clipboard
// holds the text during typing and gets "anterior" back at 360 ms, whether or not readers are
// reported.
TEST(PasteIntoATerminal, TypesTheTextWithoutCtrlVAndPutsThePreviousTextBack) {
  for (bool reads_seen : {true, false}) {
    SCOPED_TRACE(reads_seen ? "reads seen" : "reads not seen");
    PasteRig rig;
    // Turns on reader reporting for a rig built without it.
    if (reads_seen) rig.clipboard.count_fetches();
    rig.keyboard.focus(kXterm);
    ASSERT_EQ(rig.injector.paste(kTranscript), (PasteResult{InjectOutcome::typed, PasteKey::terminal_other}));
    EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{typing_plan(kTranscript)}) << "no Ctrl+V";
    const auto typing = std::to_string(rig.keyboard.plans()[0].size());
    EXPECT_EQ(rig.timeline.journal(), (Lines{
                                          "0 clipboard read_text",
                                          "0 clipboard write_text «" + kTranscript + "»",
                                          "0 clipboard read_text",
                                          "60 keyboard send " + typing + " accepted " + typing,
                                          "360 clipboard read_text",
                                          "360 clipboard write_text «anterior»",
                                      }));
    EXPECT_EQ(rig.log.lines(),
              (Lines{"DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript "
                     "window_class=XTerm",
                     kTypedDebug}));
  }
}

// When typing into a terminal is refused, the text is left in its one-line terminal form and the
// result names that terminal's paste key. xterm gets primary_selection, with the same text also
// set as the primary selection; gnome-terminal gets ctrl_shift_v and no primary.
TEST(PasteIntoATerminal, LeavesTheTextWithHowThatTerminalPastesWhenItIsNotTyped) {
  struct Case {
    const char* name;
    platform::WindowClass window;
    std::string text;
    std::vector<std::size_t> answers;
    PasteKey key;
    std::size_t plans;
    Lines log;
  };
  const std::string typing_debug =
      "DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript "
      "window_class=";
  const Case cases[] = {
      // Its Shift+Insert and middle button paste the primary selection, which holds it too, on
      // one line: without bracketed paste each line break would run a line.
      {"typing refused in xterm, a line break",
       kXterm,
       "ls\nrm -r carpeta",
       {0},
       PasteKey::primary_selection,
       1,
       {typing_debug + "XTerm", kTypingWarn}},
      {"a carriage return in gnome-terminal",
       kGnomeTerminal,
       "ls\rrm",
       {0},
       PasteKey::ctrl_shift_v,
       1,
       {typing_debug + "Gnome-terminal", kTypingWarn}},
      {"typing refused",
       kGnomeTerminal,
       "hola",
       {0},
       PasteKey::ctrl_shift_v,
       1,
       {typing_debug + "Gnome-terminal", kTypingWarn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    rig.keyboard.focus(c.window);
    for (std::size_t answer : c.answers) rig.keyboard.answer_next(answer);
    EXPECT_EQ(rig.injector.paste(c.text), (PasteResult{InjectOutcome::left_on_clipboard, c.key}));
    EXPECT_EQ(rig.keyboard.plans().size(), c.plans) << "no Ctrl+V, no Return";
    rig.timeline.sleep_for(10s);
    // The same sanitising the injector applies, so line breaks are already spaces, as "ls rm"
    // shows below.
    const std::string left = one_line(terminal_text(c.text));
    EXPECT_EQ(rig.clipboard.content(), text_content(left));
    EXPECT_EQ(rig.clipboard.primary(),
              c.key == PasteKey::primary_selection ? std::optional<std::string>{left} : std::nullopt);
    EXPECT_EQ(rig.log.lines(), c.log);
  }
}

// When the primary selection cannot be written, xterm is reported as terminal_other. The clipboard
// still holds the one-line text: "ls\nrm" becomes "ls rm".
TEST(PasteIntoATerminal, WithoutAPrimarySelectionXtermIsToldToUseItsOwnPaste) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  rig.clipboard.fail_primary_writes("no primary selection");
  rig.keyboard.focus(kXterm);
  rig.keyboard.answer_next(0);
  EXPECT_EQ(rig.injector.paste("ls\nrm"), (PasteResult{InjectOutcome::left_on_clipboard, PasteKey::terminal_other}));
  EXPECT_EQ(rig.clipboard.content(), text_content("ls rm"));
}

// A window not known as a terminal still gets Ctrl+V, and its fetch makes it pasted.
TEST(PasteIntoATerminal, OtherWindowsKeepCtrlV) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  rig.keyboard.focus({"mousepad", "Mousepad"});
  rig.clipboard.fetch_at(200ms);
  ASSERT_EQ(rig.injector.paste("hola"), (PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v}));
  EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{ctrl_v_inputs()});
}

// terminal_paste matches listed names against the instance or the class in any letter case. The
// xterm family and urxvt use their own menu, most others Ctrl+Shift+V, and Emacs yank. An unlisted
// name, an empty class or a name that only resembles a listed one gives nullopt.
TEST(TerminalPaste, KnowsCommonTerminalsByTheirClassOrInstanceInAnyCase) {
  struct Case {
    platform::WindowClass window;
    std::optional<TerminalPaste> want;
  };
  const Case cases[] = {
      {{"xterm", "XTerm"}, TerminalPaste::own_menu},
      {{"xterm", "UXTerm"}, TerminalPaste::own_menu},
      {{"urxvt", "URxvt"}, TerminalPaste::own_menu},
      {{"gnome-terminal-server", "Gnome-terminal"}, TerminalPaste::ctrl_shift_v},
      {{"konsole", "konsole"}, TerminalPaste::ctrl_shift_v},
      {{"xfce4-terminal", "Xfce4-terminal"}, TerminalPaste::ctrl_shift_v},
      {{"Alacritty", "Alacritty"}, TerminalPaste::ctrl_shift_v},
      {{"kitty", "kitty"}, TerminalPaste::ctrl_shift_v},
      {{"st-256color", "st-256color"}, TerminalPaste::ctrl_shift_v},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, TerminalPaste::ctrl_shift_v},
      {{"tilix", "Tilix"}, TerminalPaste::ctrl_shift_v},
      {{"kgx", "Kgx"}, TerminalPaste::ctrl_shift_v},
      {{"org.gnome.Console", "org.gnome.Console"}, TerminalPaste::ctrl_shift_v},
      {{"yakuake", "yakuake"}, TerminalPaste::ctrl_shift_v},
      {{"guake", "Guake"}, TerminalPaste::ctrl_shift_v},
      {{"tilda", "Tilda"}, TerminalPaste::ctrl_shift_v},
      {{"terminology", "terminology"}, TerminalPaste::ctrl_shift_v},
      {{"emacs", "Emacs"}, TerminalPaste::yank},
      {{"mousepad", "Mousepad"}, std::nullopt},
      {{"Navigator", "firefox-esr"}, std::nullopt},
      {{"", ""}, std::nullopt},
      {{"sterm", "Sterm"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window.instance + " / " + c.window.name);
    EXPECT_EQ(terminal_paste(c.window), c.want);
  }
}

}  // namespace
}  // namespace velno::inject

namespace velno::inject {
namespace {

// ---- control characters in a transcript ------------------------------------------------------

bool types_a_character(const platform::KeyPlan& plan) {
  // True when some record carries the unicode flag, that is, when it types a character instead of
  // pressing a key such as Ctrl+V.
  return std::any_of(plan.begin(), plan.end(),
                     [](const platform::KeyInput& r) { return (r.flags & platform::key_flags::unicode) != 0; });
}

// C0 controls other than tab, DEL and C1 controls are never sent as they are. A terminal is typed
// replacements for them, and an editor that refused Ctrl+V is typed nothing, the text waiting on
// the clipboard. A tab, a no-break space, Latin-1 letters and a malformed byte (typed as U+FFFD)
// are typed normally.
TEST(PasteControlCharacters, ATextHoldingOneIsNeverTypedAnywhere) {
  struct Case {
    const char* name;
    std::string text;
    bool typed;
  };
  const Case cases[] = {
      {"Ctrl+O at the end", "ls -l\x0f", false},
      {"Ctrl+C", "hola\x03", false},
      {"Ctrl+D, Ctrl+U, Ctrl+Z", "a\x04 b\x15 c\x1a", false},
      {"a NUL", std::string{"a\0b", 3}, false},
      {"backspace", "ab\b", false},
      {"Escape and a sequence", "\x1b[2J", false},
      {"DEL", "borrar\x7f", false},
      {"C1: the single-byte CSI",
       "a\xc2\x9b"
       "2J",
       false},
      {"C1: its first, U+0080", "\xc2\x80", false},
      {"a tab", "a\tb", true},
      {"a no-break space and Latin-1 letters",
       "a\xc2\xa0"
       "b ¡ñ! ÿ",
       true},
      {"the dictation's own kind of text", kTranscript, true},
      {"a malformed byte, typed as U+FFFD",
       "a\x9f"
       "b",
       true},
  };
  for (const auto& c : cases) {
    // A terminal is typed what stands in for them: nothing there is a key.
    SCOPED_TRACE(std::string{"xterm: "} + c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    rig.keyboard.focus(kXterm);
    EXPECT_EQ(rig.injector.paste(c.text), (PasteResult{InjectOutcome::typed, PasteKey::terminal_other}));
    // What xterm gets is typing_plan of terminal_text, never the raw characters.
    EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{typing_plan(terminal_text(c.text))});
  }
  // A target with no window stands for a focus that refused Ctrl+V, set up with answer_next(0);
  // one with a window would be focused instead.
  struct Target {
    const char* name;
    std::optional<platform::WindowClass> window;
    PasteKey key;
    PasteKey left_key;
    Lines left_log;
  };
  const Target targets[] = {
      {"an editor refusing Ctrl+V",
       std::nullopt,
       PasteKey::ctrl_v,
       PasteKey::ctrl_v,
       {kCtrlVWarn, "WARN velno_lib::inject: transcript holds a control character; not typed, left on clipboard"}},
  };
  for (const auto& target : targets) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string{target.name} + ": " + c.name);
      PasteRig rig{PasteRig::FetchesSeen{}};
      if (target.window) {
        rig.keyboard.focus(*target.window);
      } else {
        rig.keyboard.answer_next(0);
      }
      const auto result = rig.injector.paste(c.text);
      ASSERT_TRUE(result.has_value());
      if (c.typed) {
        EXPECT_EQ(*result, (PasteResult{InjectOutcome::typed, target.key}));
        ASSERT_FALSE(rig.keyboard.plans().empty());
        EXPECT_EQ(rig.keyboard.plans().back(), typing_plan(c.text));
        continue;
      }
      EXPECT_EQ(*result, (PasteResult{InjectOutcome::left_on_clipboard, target.left_key}));
      for (const auto& plan : rig.keyboard.plans()) EXPECT_FALSE(types_a_character(plan)) << "nothing typed";
      rig.timeline.sleep_for(10s);
      EXPECT_EQ(rig.clipboard.content(), text_content(c.text)) << "the text waits on the clipboard";
      EXPECT_EQ(rig.log.lines(), target.left_log);
    }
  }
}

// A window that takes Ctrl+V gets a control-character text through the clipboard unchanged; only
// typing is barred.
TEST(PasteControlCharacters, AWindowThatTakesCtrlVGetsSuchATextByTheClipboard) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  rig.keyboard.focus({"mousepad", "Mousepad"});
  rig.clipboard.fetch_at(200ms);
  ASSERT_EQ(rig.injector.paste("hola\x0f"), (PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v}));
  EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{ctrl_v_inputs()});
}

}  // namespace
}  // namespace velno::inject

namespace velno::inject {
namespace {

// ---- a window whose process runs a terminal --------------------------------------------------

TEST(TerminalPaste, AWindowWhoseProcessHoldsAPseudoTerminalIsATerminalWhateverItsClass) {
  // A window whose process holds a pseudo-terminal is a terminal of unknown paste key, whatever
  // its class. A listed class keeps its own key, Emacs stays yank with or without a pty, and an
  // unlisted window without a pty gives nullopt.
  struct Case {
    const char* name;
    platform::FocusedWindow window;
    std::optional<TerminalPaste> want;
  };
  const Case cases[] = {
      {"xterm -name something -class Something",
       {platform::WindowClass{"something", "Something"}, true},
       TerminalPaste::unknown},
      {"an editor with a terminal inside", {platform::WindowClass{"kate", "kate"}, true}, TerminalPaste::unknown},
      {"Emacs, a shell buffer open or not", {platform::WindowClass{"emacs", "Emacs"}, true}, TerminalPaste::yank},
      {"Emacs", {platform::WindowClass{"emacs", "Emacs"}, false}, TerminalPaste::yank},
      {"no class at all", {std::nullopt, true}, TerminalPaste::unknown},
      {"a listed class keeps its paste key", {platform::WindowClass{"kgx", "Kgx"}, true}, TerminalPaste::ctrl_shift_v},
      {"a listed class, its process unknown",
       {platform::WindowClass{"xterm", "XTerm"}, false},
       TerminalPaste::own_menu},
      {"an editor", {platform::WindowClass{"mousepad", "Mousepad"}, false}, std::nullopt},
      {"nothing known", {std::nullopt, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_paste(c.window), c.want);
  }
}

// Emacs is recognised by its class "Emacs", by an instance that is emacs or xemacs alone or
// followed by a hyphen or digits, or by a program of that shape. A listed terminal class wins over
// an emacs program, and a word that only starts with "emacs" does not count.
TEST(TerminalPaste, EmacsIsKnownByWhatItIsUnderEveryBuildsNameOrItsProgram) {
  struct Case {
    const char* name;
    platform::FocusedWindow window;
    std::optional<TerminalPaste> want;
  };
  // Builds a window that also names its program, for the cases recognised by program alone.
  const auto with_program = [](std::optional<platform::WindowClass> window_class, bool pty, std::string program) {
    platform::FocusedWindow window{std::move(window_class), pty};
    window.program = std::move(program);
    return window;
  };
  const Case cases[] = {
      {"emacs", {platform::WindowClass{"emacs", "Emacs"}, false}, TerminalPaste::yank},
      {"emacs-gtk", {platform::WindowClass{"emacs-gtk", "Emacs-gtk"}, false}, TerminalPaste::yank},
      {"emacs-lucid", {platform::WindowClass{"emacs-lucid", "Emacs-lucid"}, false}, TerminalPaste::yank},
      {"emacs-gtk, class Emacs", {platform::WindowClass{"emacs-gtk", "Emacs"}, false}, TerminalPaste::yank},
      {"a versioned build", {platform::WindowClass{"emacs29", "Emacs29"}, false}, TerminalPaste::yank},
      {"a build named with its version", {platform::WindowClass{"emacs-29.1", "Emacs"}, false}, TerminalPaste::yank},
      {"xemacs", {platform::WindowClass{"xemacs", "Emacs"}, false}, TerminalPaste::yank},
      {"--name notas", {platform::WindowClass{"notas", "Emacs"}, false}, TerminalPaste::yank},
      {"emacs-gtk with a shell buffer", {platform::WindowClass{"emacs-gtk", "Emacs-gtk"}, true}, TerminalPaste::yank},
      {"renamed, known by its program", with_program(platform::WindowClass{"notas", "Notas"}, true, "emacs-lucid"),
       TerminalPaste::yank},
      {"renamed, the program plain emacs", with_program(platform::WindowClass{"notas", "Notas"}, false, "emacs"),
       TerminalPaste::yank},
      {"no class, known by its program", with_program(std::nullopt, false, "emacs-gtk"), TerminalPaste::yank},
      // emacs -nw: the window is the terminal's, and so is the process.
      {"emacs-nox in xterm", with_program(platform::WindowClass{"xterm", "XTerm"}, true, "xterm"),
       TerminalPaste::own_menu},
      {"a listed terminal whose program is some emacs",
       with_program(platform::WindowClass{"kgx", "Kgx"}, true, "emacs"), TerminalPaste::ctrl_shift_v},
      {"only a word that begins so", {platform::WindowClass{"emacspeak", "Emacspeak"}, false}, std::nullopt},
      {"an editor whose program is no emacs",
       with_program(platform::WindowClass{"mousepad", "Mousepad"}, false, "mousepad"), std::nullopt},
      {"a program that only begins so", with_program(platform::WindowClass{"x", "X"}, false, "emacsclientx"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_paste(c.window), c.want);
  }
}

// A window with a pseudo-terminal logs that it was taken for a terminal, then is typed the text on
// one line. A line break becomes a space, so no Return is pressed, and no plan is Ctrl+V.
TEST(PasteIntoATerminal, AWindowRunningAPseudoTerminalGetsNoCtrlV) {
  const platform::FocusedWindow something{platform::WindowClass{"something", "Something"}, true};
  const std::string taken =
      "DEBUG velno_lib::inject: the focused window's process runs a pseudo-terminal; taken for a terminal "
      "window_class=Something";
  struct Case {
    const char* name;
    std::string text;
    PasteResult want;
    Lines log;
  };
  const Case cases[] = {
      {"a text is typed",
       kTranscript,
       {InjectOutcome::typed, PasteKey::terminal_other},
       {taken,
        "DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript window_class=Something",
        kTypedDebug}},
      {"a line break: typed on one line, no Return",
       "ls\nrm -r carpeta",
       {InjectOutcome::typed, PasteKey::terminal_other},
       {taken,
        "DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript window_class=Something",
        kTypedDebug}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    rig.keyboard.focus(something);
    EXPECT_EQ(rig.injector.paste(c.text), c.want);
    for (const auto& plan : rig.keyboard.plans()) EXPECT_NE(plan, ctrl_v_inputs()) << "no Ctrl+V";
    EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{typing_plan(one_line(c.text))});
    EXPECT_EQ(rig.log.lines(), c.log);
  }
}

}  // namespace
}  // namespace velno::inject

namespace velno::inject {
namespace {

// ---- what a terminal, or Emacs, gets of a transcript -----------------------------------------

TEST(PasteIntoATerminal, NothingItGetsTypedOrLeftIsAKey) {
  // Sanitising for terminals: C0 controls, Escape and DEL are typed as their control pictures, a
  // tab and each line break (CR LF as one) become a space, and a C1 control becomes U+FFFD. The
  // end of a bracketed paste therefore arrives as plain characters. Emacs is typed the same way
  // unless the text holds a line break, which is left on the clipboard for its own yank, with no
  // primary selection.
  const platform::WindowClass emacs{"emacs", "Emacs"};
  const std::string line_break_warn =
      "WARN velno_lib::inject: the focused window is a terminal and the transcript holds a line break; left on "
      "clipboard window_class=";
  const std::string emacs_debug =
      "DEBUG velno_lib::inject: the focused window takes Ctrl+V as a command; served as a terminal "
      "window_class=Emacs";
  struct Case {
    const char* name;
    platform::WindowClass window;
    std::string text;
    PasteResult want;
    std::string gets;  // typed, or left on the clipboard
    std::optional<std::string> primary;
    Lines log;
  };
  const Case cases[] = {
      {"Ctrl+C and Ctrl+O into xterm: typed as their pictures, nothing runs",
       kXterm,
       "borra\x03 rm -r carpeta\x0f",
       {InjectOutcome::typed, PasteKey::terminal_other},
       "borra␃ rm -r carpeta␏",
       std::nullopt,
       {"DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript window_class=XTerm",
        kTypedDebug}},
      {"a tab into xterm is a space, not completion",
       kXterm,
       "uno\tdos",
       {InjectOutcome::typed, PasteKey::terminal_other},
       "uno dos",
       std::nullopt,
       {"DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript window_class=XTerm",
        kTypedDebug}},
      {"line breaks, a tab and the end of a bracketed paste into xterm: typed on one line, nothing runs",
       kXterm,
       "borra\x03 rm\nuno\tdos\x1b[201~\x7f",
       {InjectOutcome::typed, PasteKey::terminal_other},
       "borra␃ rm uno dos␛[201~␡",
       std::nullopt,
       {"DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript window_class=XTerm",
        kTypedDebug}},
      {"CR LF, C0 and C1 into gnome-terminal",
       kGnomeTerminal,
       "a\x04\r\nb\xc2\x9b"
       "2J",
       {InjectOutcome::typed, PasteKey::ctrl_shift_v},
       "a␄ b\xef\xbf\xbd"
       "2J",
       std::nullopt,
       {"DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript "
        "window_class=Gnome-terminal",
        kTypedDebug}},
      {"Emacs is typed the text, a tab as a space",
       emacs,
       "uno\tdos, ¿vale?",
       {InjectOutcome::typed, PasteKey::yank},
       "uno dos, ¿vale?",
       std::nullopt,
       {emacs_debug,
        "DEBUG velno_lib::inject: the focused window is a terminal; typing the transcript window_class=Emacs",
        kTypedDebug}},
      {"Emacs with a line break: left for its C-y",
       emacs,
       "uno\ndos",
       {InjectOutcome::left_on_clipboard, PasteKey::yank},
       "uno\ndos",
       std::nullopt,
       {emacs_debug, line_break_warn + "Emacs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    rig.keyboard.focus(c.window);
    EXPECT_EQ(rig.injector.paste(c.text), c.want);
    rig.timeline.sleep_for(10s);
    if (c.want.outcome == InjectOutcome::typed) {
      // A typed text restores "anterior"; a left text stays on the clipboard for the user.
      EXPECT_EQ(rig.keyboard.plans(), std::vector<platform::KeyPlan>{typing_plan(c.gets)}) << "no Ctrl+V";
      EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
    } else {
      EXPECT_TRUE(rig.keyboard.plans().empty()) << "no Ctrl+V, no Return";
      EXPECT_EQ(rig.clipboard.content(), text_content(c.gets));
    }
    EXPECT_EQ(rig.clipboard.primary(), c.primary);
    EXPECT_EQ(rig.log.lines(), c.log);
  }
}

}  // namespace
}  // namespace velno::inject

namespace velno::inject {
namespace {

// ---- each window its own text ------------------------------------------------------------------

TEST(EachWindowItsOwnText, AWindowStoppedAsItsKeysWentInGetsItsOwnTextAndTheOneClickedMeanwhileItsOwn) {
  // A is stopped; B belongs to another process and is focused right after A's keys. The paste to B
  // goes without waiting and lands, and A, waking 2 s later, fetches A's own text.
  PasteRig rig{PasteRig::FetchesSeen{}};
  const auto a = window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1);
  const auto b = window_of(platform::WindowClass{"mousepad", "Mousepad"}, 2);
  focus(rig, a);
  // A is stopped; right after the keys went to it the person clicks B (another process).
  rig.keyboard.on_send([&rig, &b] { focus(rig, b); });
  ASSERT_EQ(rig.injector.paste("Uno para A."),
            (PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::unanswered}));

  // B's fetch is tied to B's own pid, so it cannot be taken for A's.
  rig.keyboard.on_send([&rig, &b] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms, *b.pid); });
  EXPECT_EQ(rig.injector.paste("Dos para B."), (PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v}));
  // A wakes.
  rig.clipboard.fetch_at(rig.timeline.elapsed() + 2s, *a.pid);
  EXPECT_FALSE(rig.injector.watch_unanswered(5s, {}));
  EXPECT_EQ(rig.clipboard.fetched_texts(), (Lines{"Dos para B.", "Uno para A."}));
  EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
}

// Two windows of one process read through one hidden window, so their reads cannot be told apart.
// The second paste is kept aside for the application unless the application wakes while it waits;
// then each gets its own text.
TEST(EachWindowItsOwnText, TwoWindowsOfOneProcessGetTheirOwnOrTheSecondIsKeptAsideAndTold) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> wakes_after;  // after the second paste begins
    PasteResult second;
    Lines fetched;
  };
  const Case cases[] = {
      // Its reads come from one hidden window: which window reads cannot be told.
      {"it stays stopped: the second is kept aside",
       std::nullopt,
       {InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::kept_aside_for_application},
       {"Uno para A."}},
      {"it wakes while the second waits: each its own",
       2s,
       {InjectOutcome::pasted, PasteKey::ctrl_v},
       {"Uno para A.", "Dos para B."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    auto a = window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1);
    auto b = a;
    b.id = 2;  // the same process
    focus(rig, a);
    ASSERT_EQ(rig.injector.paste("Uno para A.").map([](const PasteResult& r) { return r.undelivered; }),
              Undelivered::unanswered);
    focus(rig, b);
    if (c.wakes_after) {
      rig.clipboard.fetch_at(rig.timeline.elapsed() + *c.wakes_after);
      rig.keyboard.on_send([&rig] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms); });
    }
    EXPECT_EQ(rig.injector.paste("Dos para B."), c.second);
    rig.clipboard.fetch_at(rig.timeline.elapsed() + 20s);  // it wakes at last: A's Ctrl+V, if not yet
    while (rig.injector.watch_unanswered(500ms, {}) && rig.timeline.elapsed() < 60s) {
    }
    Lines fetched = rig.clipboard.fetched_texts();
    // A read long after both were settled gets whatever the clipboard holds.
    if (fetched.size() > c.fetched.size() && fetched.back() == "anterior") fetched.pop_back();
    EXPECT_EQ(fetched, c.fetched) << "never A's text into B";
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
  }
}

// A key pressed at 1200 ms in another application, or with no known focus, does not end the
// serving, and the browser's read at 2700 ms still gets the transcript. A key in the browser
// itself ends it, and that read gets "anterior".
TEST(EachWindowItsOwnText, AKeyPressedElsewhereNeverEndsAPasteInProgress) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> typed_in;  // the application that has the focus at the key
    std::string second_read_gets;
  };
  const Case cases[] = {
      {"typed into another window", 2002, "Dos y medio."},
      // Unknown focus: nothing ends.
      {"typed with no window focused", std::nullopt, "Dos y medio."},
      // The person's own Ctrl+V there: their own clipboard.
      {"typed into the browser itself", 1001, "anterior"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    focus(rig, window_of(platform::WindowClass{"chromium", "Chromium"}, 1));
    // The browser reads before its page's 2.5 s paste handler and again after it.
    rig.clipboard.fetch_at(200ms);
    rig.clipboard.fetch_at(2700ms, 1001);
    ASSERT_EQ(rig.injector.paste("Dos y medio."), (PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v}));
    // The clipboard's focused application at the key press decides whose key it was.
    rig.clipboard.focus_application(c.typed_in);
    rig.clipboard.press_key_at(1200ms);
    rig.timeline.sleep_for(3s);
    EXPECT_EQ(rig.clipboard.fetched_texts(), (Lines{"Dos y medio.", c.second_read_gets}));
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior")) << "everyone else has theirs";
  }
}

// The keys go to application 1001, but only 3003 fetches, so the paste is not counted as pasted.
TEST(EachWindowItsOwnText, PastedOnlyWhenTheWindowsApplicationWasAnsweredItsText) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  focus(rig, window_of(platform::WindowClass{"mousepad", "Mousepad"}, 1));
  // Another application reads while the keys go to the first: a clipboard manager, or the
  // window clicked meanwhile. No paste of ours there.
  rig.keyboard.on_send([&rig] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms, 3003); });
  const auto result = rig.injector.paste("Uno.");
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->outcome, InjectOutcome::pasted);
}

// ---- the person's clipboard after a text left for them --------------------------------------------

TEST(TextLeftForThePerson, TheirClipboardComesBackAfterTheyPasteItOrWithTheNextDictation) {
  // An ignored paste leaves its text waiting. If the focused application reads it during the
  // watch, the person's content comes back. A reader without the focus, or no reader, leaves the
  // text. Either way the next dictation restores "anterior".
  struct Case {
    const char* name;
    std::optional<std::int64_t> reader;  // who reads it 2 s after it was left
    std::string after_watch;
  };
  const Case cases[] = {
      {"they paste it in the window that has the focus", 1001, "anterior"},
      // A clipboard manager has no focus: not their paste.
      {"only a clipboard manager reads it", 4004, "Uno."},
      {"nobody reads it", std::nullopt, "Uno."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig{PasteRig::FetchesSeen{}};
    focus(rig, window_of(platform::WindowClass{"jove", "Jove"}, 1));
    rig.keyboard.answer_windows([](const platform::FocusedWindow&) { return platform::WindowAnswer::answers; });
    ASSERT_EQ(rig.injector.paste("Uno."),
              (PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::ignored}));
    // has_waiting is true: an ignored text is watched for the person's own paste.
    EXPECT_TRUE(rig.injector.has_waiting());
    if (c.reader) rig.clipboard.fetch_at(rig.timeline.elapsed() + 2s, *c.reader);
    rig.injector.watch_unanswered(5s, {});
    EXPECT_EQ(rig.clipboard.content(), text_content(c.after_watch));
    // The next dictation gives it back at the latest.
    rig.keyboard.answer_windows([](const platform::FocusedWindow&) { return platform::WindowAnswer::answers; });
    rig.keyboard.on_send([&rig] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms, 1001); });
    ASSERT_EQ(rig.injector.paste("Dos."), (PasteResult{InjectOutcome::pasted, PasteKey::ctrl_v}));
    EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
  }
}

TEST(TextLeftForThePerson, WhatTheyCopiedMeanwhileStays) {
  PasteRig rig{PasteRig::FetchesSeen{}};
  focus(rig, window_of(platform::WindowClass{"jove", "Jove"}, 1));
  rig.keyboard.answer_windows([](const platform::FocusedWindow&) { return platform::WindowAnswer::answers; });
  ASSERT_EQ(rig.injector.paste("Uno.").map([](const PasteResult& r) { return r.outcome; }),
            InjectOutcome::left_on_clipboard);
  // A copy made meanwhile replaces the kept content. The watch drops the waiting text, and the
  // next paste's restore writes "copiado después".
  rig.clipboard.replace_now(text_content("copiado después"));
  rig.injector.watch_unanswered(1s, {});
  EXPECT_FALSE(rig.injector.has_waiting());
  rig.keyboard.on_send([&rig] { rig.clipboard.fetch_at(rig.timeline.elapsed() + 100ms, 1001); });
  ASSERT_TRUE(rig.injector.paste("Dos.").has_value());
  EXPECT_EQ(rig.clipboard.content(), text_content("copiado después"));
}

// With readers not reported, nothing is watched. The next paste restores "anterior" rather than
// "Uno.", so the earlier snapshot is kept while the clipboard still holds the text that paste
// left.
TEST(TextLeftForThePerson, WhereReadsAreNotSeenTheNextDictationGivesTheClipboardBack) {
  PasteRig rig;
  rig.keyboard.answer_next(0);
  rig.keyboard.answer_next(0);
  ASSERT_EQ(rig.paste("Uno."), InjectOutcome::left_on_clipboard);
  EXPECT_FALSE(rig.injector.has_waiting()) << "nothing to watch";
  rig.timeline.sleep_for(10s);
  EXPECT_EQ(rig.clipboard.content(), text_content("Uno."));
  ASSERT_EQ(rig.paste("Dos."), InjectOutcome::pasted);
  EXPECT_EQ(rig.clipboard.content(), text_content("anterior"));
}

}  // namespace
}  // namespace velno::inject
