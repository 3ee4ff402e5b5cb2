/*
 * Checks how a finished paste becomes a log line and, when the person has to act, a notification.
 * It also checks how paste_and_report runs pastes through an Injector built on a fake clipboard,
 * keyboard and timeline. report_paste_outcome is driven straight from a table of join results:
 * each outcome, paste key and undelivered reason, plus a paste error and a failed join. The other
 * tests run paste_and_report on a ManualRuntime and read the shared FakeSleeper journal to see the
 * order and timing of clipboard and keyboard steps. LogCapture and NotifyRecorder collect what
 * each run logged and showed.
 */
#include "inject/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_keyboard.hpp"
#include "fakes/fake_sleeper.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/manual_runtime.hpp"
#include "inject/typing.hpp"

namespace velno::inject {
namespace {

using Lines = std::vector<std::string>;
using Notifications = std::vector<std::pair<std::string, std::string>>;
using PasteJoin = runtime::Joined<Result<PasteResult>>;

// Body shown for text left on the clipboard when no paste key or undelivered reason is given; the
// plain run in PastesOnTheBlockingPool expects it too.
const std::string kLeftBody =
    "Texto copiado al portapapeles. Pégalo con Ctrl+V (la ventana activa no aceptó el pegado automático).";

// Keeps every notification in call order as a (title, body) pair, so a test can compare the whole
// list at once.
struct NotifyRecorder {
  Notifications shown;
  // The returned callback captures this recorder, so the recorder must outlive every call made
  // through it.
  Notify notify() {
    return [this](std::string title, std::string body) { shown.emplace_back(std::move(title), std::move(body)); };
  }
};

// Each case feeds a prepared join result and a count of 12. Only outcomes that leave work to the
// person notify, so pasted and typed expect an empty list.
TEST(ReportPasteOutcome, LogsEachOutcomeAndNotifiesWhenTheUserMustAct) {
  struct Case {
    const char* name;
    PasteJoin outcome;
    Lines log;
    Notifications shown;
  };
  // Every left-on-clipboard case logs the same INFO line except kept_aside; only the notification
  // body tells the paste keys and undelivered reasons apart. The two error cases log a WARN and
  // show a short general message.
  const Case cases[] = {
      {"pasted",
       PasteJoin{PasteResult{InjectOutcome::pasted}},
       {"INFO velno_lib::commands: transcript pasted char_count=12"},
       {}},
      {"typed",
       PasteJoin{PasteResult{InjectOutcome::typed}},
       {"INFO velno_lib::commands: transcript typed via Unicode fallback char_count=12"},
       {}},
      {"left on the clipboard",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard}},
       {"INFO velno_lib::commands: transcript left on clipboard char_count=12"},
       {{"Velno", kLeftBody}}},
      // A terminal does not paste on Ctrl+V: the advice names what pastes there.
      {"left on the clipboard in a terminal that pastes with Ctrl+Shift+V",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_shift_v}},
       {"INFO velno_lib::commands: transcript left on clipboard char_count=12"},
       {{"Velno",
         "Texto copiado al portapapeles. Pégalo con Ctrl+Mayús+V (la terminal no admite el pegado automático de este "
         "texto)."}}},
      {"left on the clipboard in another terminal",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard, PasteKey::terminal_other}},
       {"INFO velno_lib::commands: transcript left on clipboard char_count=12"},
       {{"Velno",
         "Texto copiado al portapapeles. Pégalo con la opción de pegar de tu terminal (la terminal no admite el "
         "pegado automático de este texto)."}}},
      {"left in xterm, on the primary selection too",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard, PasteKey::primary_selection}},
       {"INFO velno_lib::commands: transcript left on clipboard char_count=12"},
       {{"Velno",
         "Texto copiado. Pégalo en la terminal con Mayús+Insert o con el botón central del ratón (la terminal no "
         "admite el pegado automático de este texto)."}}},
      {"left in Emacs, whose own paste key is C-y",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard, PasteKey::yank}},
       {"INFO velno_lib::commands: transcript left on clipboard char_count=12"},
       {{"Velno",
         "Texto copiado al portapapeles. Pégalo con C-y (la ventana activa no admite el pegado automático de este "
         "texto)."}}},
      // Ctrl+V went in and the window may still serve it: pasting too would land it twice.
      {"left while the window has not answered its Ctrl+V",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::unanswered}},
       {"INFO velno_lib::commands: transcript left on clipboard char_count=12"},
       {{"Velno",
         "Texto copiado al portapapeles. La ventana activa aún no ha respondido: si no aparece en unos segundos, "
         "pégalo con Ctrl+V."}}},
      // It took Ctrl+V and did nothing with it: pressed again, the key would do the same.
      {"left after a window that answers ignored its Ctrl+V",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::ignored}},
       {"INFO velno_lib::commands: transcript left on clipboard char_count=12"},
       {{"Velno",
         "Texto copiado al portapapeles. La ventana activa no pega con Ctrl+V: pégalo con su propia opción de "
         "pegar."}}},
      {"kept aside behind an unanswered Ctrl+V",
       PasteJoin{PasteResult{InjectOutcome::left_on_clipboard, PasteKey::ctrl_v, Undelivered::kept_aside}},
       {"INFO velno_lib::commands: transcript kept aside char_count=12"},
       {{"Velno",
         "Este dictado no se ha pegado: la ventana activa aún no ha pegado el anterior. Puedes copiarlo desde el "
         "Historial."}}},
      {"paste failed",
       PasteJoin{Result<PasteResult>{fail(AppError::unexpected("clipboard set: no display"))}},
       {"WARN velno_lib::commands: paste failed error=unexpected: clipboard set: no display"},
       {{"Velno", "No se pudo acceder al portapapeles para pegar el texto."}}},
      {"blocking task did not complete",
       PasteJoin{tl::unexpect, runtime::JoinError{"blocking task was cancelled"}},
       {"WARN velno_lib::commands: paste worker join failed error=blocking task was cancelled"},
       {{"Velno", "Error interno al pegar el texto."}}},
  };
  // A fresh capture and recorder per case keep one case's lines and notifications out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    NotifyRecorder recorder;
    // The count is passed in, not measured, which is why every expected line reads char_count=12
    // whatever the outcome.
    report_paste_outcome(c.outcome, 12, recorder.notify());
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(recorder.shown, c.shown);
  }
}

// The keyboard hook records the id of the thread that sends, to show that the paste runs off the
// thread calling block_on.
TEST(PasteAndReport, PastesOnTheBlockingPoolAndCountsScalarValues) {
  testing::ManualRuntime runtime;
  testing::FakeSleeper timeline;
  testing::FakeClipboard clipboard{timeline, testing::text_content("anterior")};
  testing::FakeKeyboard keyboard{timeline};
  // Both queued keyboard answers are zero. With them, the expected result is the dictation left on
  // the clipboard with the plain Ctrl+V advice.
  keyboard.answer_next(0);
  keyboard.answer_next(0);
  std::thread::id paste_thread;
  keyboard.on_send([&] { paste_thread = std::this_thread::get_id(); });
  Injector injector{clipboard, keyboard, timeline};
  testing::LogCapture log;
  NotifyRecorder recorder;

  // block_on drives the future to completion on this thread, so every assertion below sees the
  // finished paste and its report.
  runtime.block_on(paste_and_report(runtime, injector, "¿Añadir 🎤?", recorder.notify()));

  EXPECT_NE(paste_thread, std::this_thread::get_id());
  EXPECT_EQ(clipboard.content(), testing::text_content("¿Añadir 🎤?"));
  // char_count counts Unicode scalar values. ¿ A ñ a d i r, the space, 🎤 and ? make 10, though the
  // emoji takes four UTF-8 bytes and two UTF-16 units.
  EXPECT_TRUE(log.contains("INFO velno_lib::commands: transcript left on clipboard char_count=10"));
  EXPECT_EQ(recorder.shown, (Notifications{{"Velno", kLeftBody}}));
}

// Two pastes spawned before the runtime runs must not overlap: the journal shows the second
// starting only after the first has put the earlier clipboard content back.
TEST(PasteAndReport, TwoTranscriptsAnsweredTogetherArePastedOneAfterTheOtherInTheirOrder) {
  using namespace std::chrono_literals;
  testing::ManualRuntime runtime;
  testing::FakeSleeper timeline;
  testing::FakeClipboard clipboard{timeline, testing::text_content("anterior")};
  // With fetch counting on, each fetch by the fake window appears in the journal as an application
  // line with the text it got.
  clipboard.count_fetches();
  testing::FakeKeyboard keyboard{timeline};
  // The focused window fetches the text 10 ms after each Ctrl+V. The first Ctrl+V also holds
  // its paste for a while: a second paste running beside it would begin meanwhile.
  std::mutex mutex;
  std::condition_variable second_keys;
  int ctrl_v_sent = 0;
  // The hook runs on every keyboard send but reacts only when the last plan sent is the Ctrl+V
  // sequence, so typed fallbacks are ignored.
  keyboard.on_send([&] {
    if (keyboard.plans().back() != ctrl_v_inputs()) return;
    // The fetch is set on the fake timeline 10 ms after the send, giving 60 → 70 and 230 → 240 in
    // the journal.
    clipboard.fetch_at(timeline.elapsed() + 10ms);
    std::unique_lock lock{mutex};
    // The first Ctrl+V blocks this real thread for up to 500 ms, waiting for a second one. If the
    // pastes ran side by side, the second Ctrl+V would arrive during this wait and wake it.
    // Serialized, the wait simply times out.
    if (++ctrl_v_sent == 1) {
      second_keys.wait_for(lock, 500ms, [&] { return ctrl_v_sent > 1; });
    } else {
      second_keys.notify_all();
    }
  });
  Injector injector{clipboard, keyboard, timeline};
  testing::LogCapture log;
  NotifyRecorder recorder;

  runtime.spawn(paste_and_report(runtime, injector, "Dictado 161", recorder.notify()));
  runtime.spawn(paste_and_report(runtime, injector, "Dictado 162", recorder.notify()));
  // run_until_idle runs both spawned tasks, and whatever they spawn, until nothing is left to do.
  runtime.run_until_idle();

  // Each paste reads, writes the dictation and rereads at its start, sends Ctrl+V 60 ms later and
  // sees the fetch 10 ms after that. It restores the earlier text 100 ms after the fetch. At 170
  // the first paste's read and restore come before the second paste's start.
  EXPECT_EQ(timeline.journal(), (Lines{
                                    "0 clipboard read_text",
                                    "0 clipboard write_text «Dictado 161»",
                                    "0 clipboard read_text",
                                    "60 keyboard send 4 accepted 4",
                                    "70 application 1 fetched «Dictado 161»",
                                    "170 clipboard read_text",
                                    "170 clipboard write_text «anterior»",
                                    "170 clipboard read_text",
                                    "170 clipboard write_text «Dictado 162»",
                                    "170 clipboard read_text",
                                    "230 keyboard send 4 accepted 4",
                                    "240 application 1 fetched «Dictado 162»",
                                    "340 clipboard read_text",
                                    "340 clipboard write_text «anterior»",
                                }));
  // After both pastes, the person's earlier clipboard content is back.
  EXPECT_EQ(clipboard.content(), testing::text_content("anterior"));
  const Lines lines = log.lines();
  // Both pastes succeed, so the pasted line appears twice; Dictado 161 and Dictado 162 are 11
  // scalar values each. No notification is expected.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO velno_lib::commands: transcript pasted char_count=11"), 2);
  EXPECT_TRUE(recorder.shown.empty());
}

// A window that serves its Ctrl+V only after 20 s still gets the dictation once, and the earlier
// content is restored only after that late fetch.
TEST(PasteAndReport, AWindowThatPastesLongAfterItsDictationGivesThePersonTheirClipboardBack) {
  using namespace std::chrono_literals;
  testing::ManualRuntime runtime;
  testing::FakeSleeper timeline;
  testing::FakeClipboard clipboard{timeline, testing::text_content("anterior")};
  clipboard.count_fetches();
  testing::FakeKeyboard keyboard{timeline};
  // A stopped window: its Ctrl+V is served 20 s later, with no dictation after it.
  keyboard.on_send([&] { clipboard.fetch_at(20s); });
  Injector injector{clipboard, keyboard, timeline};
  testing::LogCapture log;
  NotifyRecorder recorder;

  // The queue watches the window after the paste, until it pastes.
  runtime.block_on(paste_and_report(runtime, injector, "Dictado 161", recorder.notify()));

  // The late fetch received the dictation rather than the restored text, so the restore waited for
  // it.
  EXPECT_EQ(clipboard.fetched_texts(), Lines{"Dictado 161"});
  EXPECT_EQ(clipboard.content(), testing::text_content("anterior"));
  // Once the window has fetched, the injector no longer holds an unanswered Ctrl+V for it.
  EXPECT_FALSE(injector.has_unanswered());
  // The logged outcome is still left on clipboard, although the window fetched the text later.
  EXPECT_TRUE(log.contains("INFO velno_lib::commands: transcript left on clipboard char_count=11"));
}

}  // namespace
}  // namespace velno::inject
