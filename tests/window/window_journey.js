// Run inside the launcher window's page (--page-script): clicks through the whole first run as a
// user would and reports each stage in the document title, which the window logs.
(async () => {
  const say = (stage) => { document.title = `journey: ${stage}`; };
  const byId = (id) => document.getElementById(id);
  const shown = (name) => {
    const s = document.querySelector(`#main > .page[data-page="${name}"]`);
    return s && !s.hidden;
  };
  const until = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    while (!test()) {
      if (Date.now() > end) throw new Error(`waited for ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  try {
    await until('the welcome page', () => shown('welcome'));
    byId('getStarted').click();
    await until('the disc page', () => shown('disc'));
    byId('pickIso').click();
    await until('the Prepare button', () => !byId('prepare').hidden && !byId('prepare').disabled);
    say('disc chosen');
    byId('prepare').click();
    await until('the build page', () => shown('build'));
    say('building');
    // Compiling the stand-in game takes a while on a busy machine.
    await until('the play page', () => shown('play') && !byId('play').disabled, 400000);
    byId('play').click();
    await until('the running game', () => !byId('stop').hidden, 30000);
    say('playing');
    // Time for the screenshot.
    await new Promise((r) => setTimeout(r, 2000));
    byId('stop').click();
    await until('Play again after the exit', () => !byId('play').hidden && !byId('play').disabled, 30000);
    say('done');
  } catch (e) {
    say(`failed: ${e.message}`);
  }
})();
