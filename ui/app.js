'use strict';
// Start-up: show that the backend answers until the full pages arrive.
(async () => {
  const status = document.getElementById('status');
  try {
    const state = await window.lumo.invoke('get_state');
    status.textContent = `Lumo Launcher ${state.version} · data folder ${state.data_dir}`;
  } catch (message) {
    status.textContent = String(message);
  }
})();
