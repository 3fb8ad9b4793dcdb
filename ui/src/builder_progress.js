// The builder's progress line, "@progress|<percent>|<description>": the page reads it here only.
const builderProgress = (() => {
  'use strict';

  const PREFIX = '@progress|';

  // Null for any other line. The percent is clamped to 0 … 100 (0 when unreadable); the
  // description ends at a possible further "|".
  function parse(line) {
    if (!line.startsWith(PREFIX)) return null;
    const parts = line.split('|');
    let percent = parseFloat(parts[1]);
    if (!Number.isFinite(percent)) percent = 0;
    return { percent: Math.min(100, Math.max(0, percent)), description: parts[2] ?? '' };
  }

  return Object.freeze({ parse });
})();
