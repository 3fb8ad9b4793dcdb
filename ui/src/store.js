// What the pages share: the last StateView, the chosen disc, the wizard's own work in flight and
// the page shown. Every change goes through one of these operations.
const store = (() => {
  'use strict';

  let view = null;
  let disc = null;
  let preparing = false;
  let building = false;
  let page = 'welcome';
  let lastMain = 'welcome';

  return Object.freeze({
    // The last StateView, null until the first `get_state` answers.
    get view() { return view; },
    setView(next) { view = next; },
    get settings() { return view && view.settings ? view.settings : null; },
    // A saved change the next StateView will bring anyway; until then a refresh must not undo it.
    patchSettings(changes) {
      if (view && view.settings) Object.assign(view.settings, changes);
    },
    get running() { return !!(view && view.running); },
    get runtimeReady() { return !!(view && view.runtime_ready); },

    // The IsoInfo of the chosen disc image.
    get disc() { return disc; },
    setDisc(info) { disc = info; },

    // This page started a preparation or a build that has not returned.
    get preparing() { return preparing; },
    setPreparing(on) { preparing = on; },
    get building() { return building; },
    setBuilding(on) { building = on; },
    get busy() { return preparing || building || !!(view && view.building); },

    // The page shown, and the last one that is not a utility page (where utility pages return to).
    get page() { return page; },
    get lastMain() { return lastMain; },
    showPage(name, utility) {
      page = name;
      if (!utility) lastMain = name;
    },
  });
})();
