// Cached data for the views: show the last answer for a key at once, revalidate in the
// background, and keep stale data (with only a console note) when the revalidation fails.
import { useCallback, useEffect, useRef, useState } from "react";
import { toErrorInfo } from "./errors";

/** The last data each key received; lives as long as the page, emptied only by clearSwrCache. */
export const swrCache = new Map<string, unknown>();

// Bumped by clearSwrCache: an answer to a request begun before the clear (for example before a
// sign-out) must not put the previous account's data back into the cache.
let cacheEpoch = 0;

/** Empties the whole cache; mounted hooks keep what they hold until their next answer. */
export function clearSwrCache(): void {
  swrCache.clear();
  cacheEpoch += 1;
}

/** Changes with every clearSwrCache: a request begun under another value belongs to the data before. */
export function swrCacheEpoch(): number {
  return cacheEpoch;
}

/** The cache keys the views share (each view's own fetch goes with its key). */
export const SWR_KEYS = {
  statsGlobal: "stats:global",
  historyFirst: "history:first",
  historialPendientes: "historial:pendientes",
  bandejaReciente: "bandeja:reciente",
  personalizacionPerfil: "personalizacion:perfil",
  personalizacionDiccionario: "personalizacion:diccionario",
  personalizacionInyecciones: "personalizacion:inyecciones",
  personalizacionNotas: "personalizacion:notas",
} as const;

/** Loading shows only when an answer takes longer than this and there is no data to show. */
export const SWR_LOADING_DELAY_MS = 150;

export type SwrOptions = {
  /** Any value; a change of it fetches again. */
  refreshKey?: unknown;
};

export type SwrUpdate<T> = T | ((current: T | undefined) => T);

export type SwrResult<T> = {
  /** The last data, or undefined while there is none. */
  data: T | undefined;
  /** The label of the last failure, only while there is no data; else null. */
  error: string | null;
  loading: boolean;
  refetch: () => void;
  /** Sets the data (a value, or an updater of the current data) and writes it into the cache. */
  mutate: (update: SwrUpdate<T>) => void;
};

function cached<T>(key: string): T | undefined {
  return swrCache.has(key) ? (swrCache.get(key) as T) : undefined;
}

function sameJson(a: unknown, b: unknown): boolean {
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

export function useSwr<T>(key: string, fetch: () => Promise<T>, options: SwrOptions = {}): SwrResult<T> {
  const { refreshKey } = options;
  const [data, setDataState] = useState<T | undefined>(() => cached<T>(key));
  const [error, setErrorState] = useState<string | null>(null);
  const [loading, setLoadingState] = useState(false);
  const [refetchCount, setRefetchCount] = useState(0);

  // The handlers below run between renders, so they read and write these mirrors; a state
  // setter is called only when the value really changes, so an equal answer renders nothing.
  const dataRef = useRef<T | undefined>(data);
  const errorRef = useRef<string | null>(null);
  const loadingRef = useRef(false);
  const setData = (value: T | undefined) => {
    dataRef.current = value;
    setDataState(() => value);
  };
  const setError = (value: string | null) => {
    if (errorRef.current === value) return;
    errorRef.current = value;
    setErrorState(value);
  };
  const setLoading = (value: boolean) => {
    if (loadingRef.current === value) return;
    loadingRef.current = value;
    setLoadingState(value);
  };

  // A new key starts from its own cache entry, never from another key's data.
  const [boundKey, setBoundKey] = useState(key);
  const keyRef = useRef(key);
  if (boundKey !== key) {
    setBoundKey(key);
    setDataState(() => cached<T>(key));
    setErrorState(null);
    setLoadingState(false);
  }

  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => {
    if (keyRef.current !== key) {
      keyRef.current = key;
      dataRef.current = cached<T>(key);
      errorRef.current = null;
      loadingRef.current = false;
    }
    const mine = ++generation.current;
    const epoch = cacheEpoch;
    cancelTimer();
    if (dataRef.current === undefined) {
      timer.current = setTimeout(() => {
        timer.current = null;
        if (generation.current === mine) setLoading(true);
      }, SWR_LOADING_DELAY_MS);
    }
    let request: Promise<T>;
    try {
      request = fetchRef.current();
    } catch (thrown) {
      request = Promise.reject(thrown);
    }
    request.then(
      (answer) => {
        if (generation.current !== mine) return;
        cancelTimer();
        setLoading(false);
        setError(null);
        const current = dataRef.current;
        const unchanged = current !== undefined && sameJson(current, answer);
        if (epoch === cacheEpoch) swrCache.set(key, unchanged ? current : answer);
        if (!unchanged) setData(answer);
      },
      (failure: unknown) => {
        if (generation.current !== mine) return;
        cancelTimer();
        setLoading(false);
        if (dataRef.current !== undefined) {
          console.warn(`swr(${key}): la revalidación falló, se conserva la caché`, failure);
        } else {
          setError(toErrorInfo(failure).label);
        }
      },
    );
    // Unmounting cancels only the timer: the latest answer is still written into the cache.
    return cancelTimer;
    // fetch is read through its ref: a new function each render must not refetch.
  }, [key, refreshKey, refetchCount]);

  const refetch = useCallback(() => setRefetchCount((count) => count + 1), []);

  const mutate = useCallback((update: SwrUpdate<T>) => {
    // A new generation: an answer begun before this change must not bring the old data back.
    generation.current += 1;
    cancelTimer();
    setLoading(false);
    const next =
      typeof update === "function" ? (update as (current: T | undefined) => T)(dataRef.current) : update;
    setData(next);
    swrCache.set(keyRef.current, next);
  }, []);

  return { data, error, loading, refetch, mutate };
}
