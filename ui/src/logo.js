// The logo of the wizard pages: the project wordmark until the game is prepared, then the one
// composed from its title art.
const logo = (() => {
  'use strict';

  const WORDMARK = '/images/recastor.png';
  let logoUrl = null;
  let loading = false;
  // Bumped by reset, so an answer that arrives after a reset is dropped.
  let generation = 0;

  function show(src, wordmark) {
    for (const img of document.querySelectorAll('img.logo')) {
      if (img.getAttribute('src') !== src) img.src = src;
      img.classList.toggle('wordmark', wordmark);
    }
  }

  function sync() {
    if (!store.view.game_ready) {
      show(WORDMARK, true);
      return;
    }
    if (logoUrl) {
      show(logoUrl, false);
      return;
    }
    if (loading) return;
    loading = true;
    const asked = generation;
    shell.invoke('get_logo').then((bytes) => {
      if (asked !== generation) return;
      logoUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
      if (store.view && store.view.game_ready) show(logoUrl, false);
    }, () => {
      // Without the composed logo the wordmark stays.
    }).finally(() => {
      if (asked === generation) loading = false;
    });
  }

  // After a preparation and after the prepared files are deleted: the next refresh loads it again.
  function reset() {
    if (logoUrl) URL.revokeObjectURL(logoUrl);
    logoUrl = null;
    loading = false;
    generation++;
    show(WORDMARK, true);
  }

  shell.register('logo', { sync });

  return Object.freeze({ reset });
})();
