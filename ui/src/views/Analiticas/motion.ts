// The view's tween lengths.

/** Every count-up, fill and bar growth of the view. */
export const COUNT_UP_MS = 1700;
/** The heat map's sweep. */
export const REVEAL_MS = 900;
