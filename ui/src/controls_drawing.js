// The controls page's drawing: a Wii Remote and Nunchuk whose buttons carry their input keys.
const controlsDrawing = (() => {
  'use strict';

  function svg() {
    const part = (key, shape, label = '') => `<g class="part" data-input="${key}">${shape}${label}</g>`;
    const text = (x, y, t, cls = 'plabel') => `<text class="${cls}" x="${x}" y="${y}">${t}</text>`;
    const arm = (key, x, y, w, h, arrow) => part(key, `<rect class="shape" x="${x}" y="${y}" width="${w}" height="${h}" rx="2.5"/>`,
      `<path class="mark" d="${arrow}"/>`);
    const holes = [];
    for (let row = 0; row < 2; row++) for (let col = 0; col < 3; col++) holes.push(`<circle class="hole" cx="${84 + col * 12}" cy="${280 + row * 9}" r="2"/>`);
    const lights = [0, 1, 2, 3].map((i) => `<rect class="plight" x="${75 + i * 12}" y="383" width="6" height="3.4" rx="1"/>`).join('');
    return `<svg id="wiiSvg" viewBox="0 0 300 470" aria-hidden="true">
    <path class="cable" d="M96 394 C96 452 232 456 232 402"/>
    ${part('b', '<rect class="shape dashed" x="40" y="150" width="14" height="62" rx="7"/>', text(47, 184, 'B', 'plabel small'))}
    <rect class="body" x="52" y="22" width="88" height="372" rx="20"/>
    <rect class="bevel" x="57" y="27" width="78" height="362" rx="16"/>
    <path class="ir" d="M74 31 H118"/>
    <circle class="power" cx="70" cy="50" r="7"/><path class="power-mark" d="M70 46.5 V50.5"/>
    <rect class="dcentre" x="89" y="97.5" width="14" height="14"/>
    ${arm('up', 89, 81.5, 14, 16, 'M96 86.5 l-3 4 h6 z')}
    ${arm('down', 89, 111.5, 14, 16, 'M96 122.5 l-3 -4 h6 z')}
    ${arm('left', 73, 97.5, 16, 14, 'M78 104.5 l4 -3 v6 z')}
    ${arm('right', 103, 97.5, 16, 14, 'M114 104.5 l-4 -3 v6 z')}
    <circle class="ring" cx="96" cy="180" r="24"/>
    ${part('a', '<circle class="shape" cx="96" cy="180" r="20"/>', text(96, 185.5, 'A', 'plabel big'))}
    ${part('minus', '<circle class="shape" cx="70" cy="250" r="8.5"/>', text(70, 254, '−'))}
    ${part('home', '<circle class="shape" cx="96" cy="250" r="10"/>', '<path class="mark glyph" d="M91.5 251 L96 246.5 L100.5 251 M93 250 V254 H99 V250"/>')}
    ${part('plus', '<circle class="shape" cx="122" cy="250" r="8.5"/>', text(122, 254, '+'))}
    ${holes.join('')}
    ${part('one', '<circle class="shape" cx="96" cy="316" r="14"/>', text(96, 321, '1'))}
    ${part('two', '<circle class="shape" cx="96" cy="350" r="14"/>', text(96, 355, '2'))}
    <text class="wii" x="96" y="377">Wii</text>
    ${lights}
    <path class="body" d="M232 116 C268 116 280 150 279 196 C278 250 272 320 268 368 C265 396 250 402 232 402 C214 402 199 396 196 368 C192 320 186 250 185 196 C184 150 196 116 232 116 Z"/>
    <circle class="well" cx="232" cy="168" r="33"/>
    <circle id="wiiGlow" class="glow" cx="232" cy="168" r="26"/>
    <g id="wiiKnob"><circle class="knob" cx="232" cy="168" r="20"/><circle class="dimple" cx="232" cy="168" r="12"/></g>
    ${part('c', '<rect class="shape" x="217" y="220" width="30" height="20" rx="6"/>', text(232, 234.5, 'C'))}
    ${part('z', '<rect class="shape" x="205" y="250" width="54" height="32" rx="8"/>', text(232, 271, 'Z', 'plabel big'))}
  </svg>`;
  }

  return Object.freeze({ svg });
})();
