// The shell's copy of the settings and its delayed write-back: every patch shows at once, and a
// run of patches less than 400 ms apart becomes one update_settings of the whole object.
import type { Settings } from "../bindings";

export type SettingsPatch = Partial<Settings>;

export type SettingsStore = {
  getSettings(): Promise<Settings>;
  /** Stores the whole object; answers the settings as stored. */
  updateSettings(settings: Settings): Promise<Settings>;
};

export const WRITE_DELAY_MS = 400;

/**
 * Holds the copy and the one pending write.
 *
 * Reads and writes reach the store one at a time, in order, so an answer never reflects a write
 * that is still on its way. Whenever the store answers (a write's answer or a read), the copy
 * becomes the stored settings with the fields patched since the last write went out laid over
 * them: changes the store has not seen yet are never dropped, and everything else (a chord the
 * onboarding changed, the review version a sign-in raised) comes from the store, so no later
 * write puts an older value back.
 */
export class SettingsWriteBack {
  private copy: Settings | null = null;
  private unwritten: SettingsPatch = {};
  private pending: Settings | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private disposed = false;

  constructor(
    private readonly store: SettingsStore,
    private readonly onChange: (copy: Settings | null) => void,
    private readonly log: (message: string, error: unknown) => void = (m, e) => console.error(m, e),
  ) {}

  current(): Settings | null {
    return this.copy;
  }

  /** Reads the settings from the store; settles (never rejects) once the answer is in the copy. */
  read(): Promise<void> {
    return this.enqueue(async () => {
      try {
        this.takeStored(await this.store.getSettings());
      } catch (error) {
        this.log("get_settings failed", error);
      }
    });
  }

  /** Lays `patch` over the copy and (re)schedules the write; dropped while there is no copy. */
  patch(patch: SettingsPatch): void {
    if (this.copy === null || this.disposed) return;
    this.copy = { ...this.copy, ...patch };
    this.unwritten = { ...this.unwritten, ...patch };
    this.pending = this.copy;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.writePending(), WRITE_DELAY_MS);
    this.onChange(this.copy);
  }

  /** Stops the pending write and every later update of the copy. */
  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private writePending(): void {
    this.timer = null;
    const settings = this.pending;
    this.pending = null;
    if (settings === null) return;
    this.unwritten = {};
    void this.enqueue(async () => {
      try {
        this.takeStored(await this.store.updateSettings(settings));
      } catch (error) {
        this.log("update_settings failed", error);
        // A refused write may have stored nothing or part of it: show what is in effect, or the
        // refused value would ride along with, and sink, every later write.
        try {
          this.takeStored(await this.store.getSettings());
        } catch (readError) {
          this.log("get_settings failed", readError);
        }
      }
    });
  }

  private takeStored(stored: Settings): void {
    if (this.disposed) return;
    this.copy = { ...stored, ...this.unwritten };
    // A write still waiting for its timer takes the fresh values too.
    if (this.pending !== null) this.pending = this.copy;
    this.onChange(this.copy);
  }

  private enqueue(op: () => Promise<void>): Promise<void> {
    const next = this.chain.then(op);
    this.chain = next;
    return next;
  }
}
