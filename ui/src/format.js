// Sizes and times as the pages show them.
const format = (() => {
  'use strict';

  function bytes(n) {
    const count = Number(n) || 0;
    if (count > 1e9) return (count / 1e9).toFixed(2) + ' GB';
    return (count / 1e6).toFixed(0) + ' MB';
  }

  function when(ms) {
    const at = new Date(Number(ms) || 0);
    const time = at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    const today = new Date();
    const yesterday = new Date(today);
    yesterday.setDate(today.getDate() - 1);
    if (at.toDateString() === today.toDateString()) return 'Today, ' + time;
    if (at.toDateString() === yesterday.toDateString()) return 'Yesterday, ' + time;
    return at.toLocaleDateString(undefined, { day: 'numeric', month: 'short' }) + ', ' + time;
  }

  return Object.freeze({ bytes, when });
})();
