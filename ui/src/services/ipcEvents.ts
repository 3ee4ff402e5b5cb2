// The six native events for typed use. Registration answers asynchronously with the function
// that removes the handler; Subscriptions and useIpcEvent make sure a handler whose registration
// answers after its owner went away is removed as soon as it arrives.
import { useEffect, useRef } from "react";
import { EVENTS, type EventPayloads } from "../bindings";
import { listen as listenToHost } from "../bridge";

export type EventName = keyof EventPayloads;

/** What a handler receives: the event's name and its JSON payload. */
export type IpcEvent<N extends EventName> = { event: N; payload: EventPayloads[N] };

export type EventHandler<N extends EventName> = (event: IpcEvent<N>) => void;

export type Unlisten = () => void;

// The page's own handlers per event. One host registration per event name feeds them, so emit
// reaches the same handlers as the host's events do.
const handlers = new Map<EventName, Set<(payload: unknown) => void>>();
const hostRegistrations = new Map<EventName, Unlisten>();

function deliver(name: EventName, payload: unknown): void {
  // A copy: a handler may remove itself (once) or others while we iterate.
  for (const handler of [...(handlers.get(name) ?? [])]) handler(payload);
}

function addHandler(name: EventName, handler: (payload: unknown) => void): Unlisten {
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(handler);
  if (!hostRegistrations.has(name)) {
    hostRegistrations.set(name, listenToHost(name, (payload) => deliver(name, payload)));
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    set.delete(handler);
    if (set.size === 0) {
      handlers.delete(name);
      hostRegistrations.get(name)?.();
      hostRegistrations.delete(name);
    }
  };
}

/** Registers `handler` for every event `name`; answers the function that removes it. */
export async function listen<N extends EventName>(name: N, handler: EventHandler<N>): Promise<Unlisten> {
  return addHandler(name, (payload) => handler({ event: name, payload: payload as EventPayloads[N] }));
}

/** Like listen, for the next event only; the answered function removes it before it fires. */
export async function once<N extends EventName>(name: N, handler: EventHandler<N>): Promise<Unlisten> {
  const remove = addHandler(name, (payload) => {
    remove();
    handler({ event: name, payload: payload as EventPayloads[N] });
  });
  return remove;
}

/** Delivers `payload` to this page's handlers of `name` (the host takes no events from pages). */
export async function emit<N extends EventName>(name: N, payload: EventPayloads[N]): Promise<void> {
  deliver(name, payload);
}

export type TypedEvent<N extends EventName> = {
  name: N;
  listen(handler: EventHandler<N>): Promise<Unlisten>;
  once(handler: EventHandler<N>): Promise<Unlisten>;
  emit(payload: EventPayloads[N]): Promise<void>;
};

function typed<N extends EventName>(name: N): TypedEvent<N> {
  return {
    name,
    listen: (handler) => listen(name, handler),
    once: (handler) => once(name, handler),
    emit: (payload) => emit(name, payload),
  };
}

export const ipcEvents = {
  hotkeyStatusChanged: typed(EVENTS.hotkeyStatusChanged),
  noteShortcutPressed: typed(EVENTS.noteShortcutPressed),
  recordingStarted: typed(EVENTS.recordingStarted),
  recordingStopped: typed(EVENTS.recordingStopped),
  sessionChanged: typed(EVENTS.sessionChanged),
  transcribed: typed(EVENTS.transcribed),
} as const;

/**
 * Collects pending registrations and removes them all on dispose, including those that answer
 * only after dispose (their handler is removed the moment the registration arrives).
 */
export class Subscriptions {
  private readonly removers: Unlisten[] = [];
  private disposed = false;

  add(registration: Promise<Unlisten>): void {
    registration.then(
      (remove) => {
        if (this.disposed) remove();
        else this.removers.push(remove);
      },
      (failure: unknown) => console.warn("event registration failed", failure),
    );
  }

  dispose(): void {
    this.disposed = true;
    for (const remove of this.removers.splice(0)) remove();
  }
}

/** Calls the latest `handler` for each event `name` while the component is mounted. */
export function useIpcEvent<N extends EventName>(name: N, handler: EventHandler<N>): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const subscriptions = new Subscriptions();
    subscriptions.add(listen(name, (event) => latest.current(event)));
    return () => subscriptions.dispose();
  }, [name]);
}
