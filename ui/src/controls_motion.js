// The controls page's pointer and motion options of the active player's layout.
const controlsMotion = (() => {
  'use strict';

  const { $, el, select, toggle, slider } = dom;
  const showSensitivity = (v) => Number(v).toFixed(1) + 'x';

  function fill() {
    const layout = controlsModel.layout();
    $('ctrlPointer').value = layout.pointer;
    $('ctrlGyroX').checked = !!layout.gyro_invert_x;
    $('ctrlGyroY').checked = !!layout.gyro_invert_y;
    $('ctrlMotion').checked = !!layout.motion;
    $('ctrlMotionTarget').value = layout.motion_target;
    $('ctrlSens').value = layout.motion_sensitivity;
    $('ctrlSensV').textContent = showSensitivity($('ctrlSens').value);
    $('ctrlMotionX').checked = !!layout.motion_invert_x;
    $('ctrlMotionY').checked = !!layout.motion_invert_y;
  }

  // Each edit goes into the layout, then `edited` (the page saves).
  function rows(edited) {
    const keep = (field, read) => (e) => {
      controlsModel.layout()[field] = read(e.target);
      edited();
    };
    const checked = (t) => t.checked;
    const value = (t) => t.value;
    const onSwitch = (id, field) => toggle(id, { on: { change: keep(field, checked) } });
    const sens = slider('ctrlSens', 0.1, 4, 0.1, 'ctrlSensV', showSensitivity);
    sens.querySelector('input').addEventListener('input', keep('motion_sensitivity', (t) => Number(t.value)));
    const list = [
      ['Pointer', select('ctrlPointer', [['auto', 'Automatic'], ['stick', 'Right stick'], ['gyro', 'Gyro'], ['both', 'Gyro and right stick'], ['none', 'Off']],
        { on: { change: keep('pointer', value) } }), 'What moves the Wii pointer. Automatic follows the control scheme in Settings.'],
      ['Invert gyro left and right', onSwitch('ctrlGyroX', 'gyro_invert_x')],
      ['Invert gyro up and down', onSwitch('ctrlGyroY', 'gyro_invert_y')],
      ['Controller motion', onSwitch('ctrlMotion', 'motion'), 'Tilting and moving the controller moves the Wii Remote or Nunchuk accelerometers.'],
      ['Motion goes to', select('ctrlMotionTarget', [['remote', 'Wii Remote'], ['nunchuk', 'Nunchuk'], ['both', 'Both']],
        { on: { change: keep('motion_target', value) } })],
      ['Motion sensitivity', sens],
      ['Invert motion left and right', onSwitch('ctrlMotionX', 'motion_invert_x')],
      ['Invert motion up and down', onSwitch('ctrlMotionY', 'motion_invert_y')],
    ];
    return list.map(([label, control, help]) => el('div', { class: 'row' },
      el('div', { class: 'text' }, el('div', { class: 'label', textContent: label }), help ? el('div', { class: 'help', textContent: help }) : null),
      el('div', { class: 'control' }, control)));
  }

  return Object.freeze({ fill, rows });
})();
