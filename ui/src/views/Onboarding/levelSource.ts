// A level that changes many times a second, read by one small component only, so that the
// step holding it never re-renders for a new level.
import { useSyncExternalStore } from "react";

export class LevelSource {
  private value = 0;
  private readonly listeners = new Set<() => void>();
  set(level: number): void {
    if (level === this.value) return;
    this.value = level;
    for (const listener of this.listeners) listener();
  }
  get = (): number => this.value;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export function useLevel(source: LevelSource): number {
  return useSyncExternalStore(source.subscribe, source.get);
}
