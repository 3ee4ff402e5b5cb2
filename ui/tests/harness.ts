// Mounts one component of ui/src in the harness page (built outside dist/) with props from the
// test, under the fake host and the same policy as a page of the application.
import { openPage, pauseClock, type OpenedPage, type PageOptions } from "./browser";

export type MountOptions = PageOptions & {
  /** Which page's stylesheet the harness loads. Default "main". */
  styles?: "main" | "popup";
  /** The export to mount; default the module's last path segment ("components/Waveform" -> Waveform). */
  exportName?: string;
  /** Wrap in React's StrictMode (as the entries do). Default true. */
  strict?: boolean;
  /** Pause the page clock before mounting, so nothing ticks until the test runs the clock. */
  pauseClock?: boolean;
};

/** A JSON prop that becomes a recording function in the page (read back with `calls`). */
export const fn = (name: string, returns?: unknown) => ({ $fn: name, returns });

export type Mounted = OpenedPage & {
  /** The recorded calls of a `fn(name)` prop. */
  calls(name: string): Promise<unknown[][]>;
  /** Mounts again, in the same page, with new props. */
  remount(props: Record<string, unknown>): Promise<void>;
};

/** `module` is the path under ui/src without ".tsx": "components/Waveform", "popup/RecordingPill/NoticeCard". */
export async function mountComponent(
  module: string,
  props: Record<string, unknown> = {},
  options: MountOptions = {},
): Promise<Mounted> {
  const opened = await openPage(`/harness/${options.styles ?? "main"}.html`, options);
  const mount = (p: Record<string, unknown>) =>
    opened.page.evaluate(
      ([m, e, q, s]) => (window as any).__harness.mount(m, e, q, s),
      [module, options.exportName ?? null, p, options.strict ?? true] as const,
    );
  await opened.page.waitForFunction(() => document.documentElement.dataset.harness === "ready");
  if (options.pauseClock) await pauseClock(opened.page);
  await mount(props);
  return {
    ...opened,
    calls: (name) => opened.page.evaluate((n) => (window as any).__harness.calls[n] ?? [], name),
    remount: mount,
  };
}
