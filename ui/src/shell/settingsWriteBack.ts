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
 * them, so changes the store has not seen yet are never dropped. A write reads the store first
 * and lays its changes over what it finds: everything the user did not change (a chord the
 * onboarding stored, the review version a sign-in raised) goes back as the store has it, never
 * as an older copy had it.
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
    /** After each write settles: null when it was stored, else the refusal (the copy then shows what is kept). */
    private readonly onWritten: (refusal: unknown) => void = () => {},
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
    const captured = this.pending;
    this.pending = null;
    if (captured === null) return;
    const changes = this.unwritten;
    this.unwritten = {};
    void this.enqueue(async () => {
      // The native side changes settings of its own accord (the review version when a session is
      // installed, in a task of its own that may finish after any read of ours), so the object
      // written is the stored one with this write's changes laid over it; the captured copy
      // stands in only when the store cannot be read.
      let settings = captured;
      try {
        settings = { ...(await this.store.getSettings()), ...changes };
      } catch (error) {
        this.log("get_settings failed", error);
      }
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
        if (!this.disposed) this.onWritten(error);
        return;
      }
      if (!this.disposed) this.onWritten(null);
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
