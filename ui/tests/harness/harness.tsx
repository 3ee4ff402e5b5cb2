// Mounts one component of ui/src with props from the test (mountComponent in ../harness.ts).
// Props are JSON; a value {"$fn": "name"} becomes a function that records its calls in
// window.__harness.calls[name] (and answers `returns`, if given).
import { createElement, StrictMode, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installBridge } from "../../src/bridge";

const modules = import.meta.glob<Record<string, unknown>>([
  "../../src/components/**/*.tsx",
  "../../src/popup/**/*.tsx",
  "../../src/views/**/*.tsx",
  "!../../src/**/*.test.tsx",
]);

type Calls = Record<string, unknown[][]>;

function revive(value: unknown, calls: Calls): unknown {
  if (Array.isArray(value)) return value.map((v) => revive(v, calls));
  if (value !== null && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (typeof record.$fn === "string") {
      const name = record.$fn;
      calls[name] ??= [];
      return (...args: unknown[]) => {
        calls[name].push(args.map(plain));
        return record.returns;
      };
    }
    return Object.fromEntries(Object.entries(record).map(([k, v]) => [k, revive(v, calls)]));
  }
  return value;
}

// What a test can read back of an argument: JSON values as they are, events by their type.
function plain(value: unknown): unknown {
  if (value instanceof Event) return `[event ${value.type}]`;
  if (value !== null && typeof value === "object" && "nativeEvent" in value) {
    return `[event ${(value as { type?: string }).type ?? ""}]`;
  }
  try {
    return JSON.parse(JSON.stringify(value) ?? "null");
  } catch {
    return String(value);
  }
}

let root: Root | undefined;
const calls: Calls = {};

async function mount(module: string, exportName: string | undefined, props: unknown, strict: boolean) {
  const key = `../../src/${module}.tsx`;
  const load = modules[key];
  if (!load) throw new Error(`no component module ${key}`);
  const exports = await load();
  const name = exportName ?? module.slice(module.lastIndexOf("/") + 1);
  const component = exports[name] as ComponentType<any> | undefined;
  if (typeof component !== "function" && typeof component !== "object") {
    throw new Error(`${key} exports no component ${name}`);
  }
  root?.unmount();
  root = createRoot(document.getElementById("harness-root")!);
  const element = createElement(component as ComponentType<any>, revive(props, calls) as object);
  root.render(strict ? createElement(StrictMode, null, element) : element);
}

installBridge();
Object.defineProperty(window, "__harness", {
  value: {
    mount,
    calls,
    unmount() {
      root?.unmount();
      root = undefined;
    },
  },
});
document.documentElement.dataset.harness = "ready";
