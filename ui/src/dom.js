// Building the document: by ID, element trees, and the form controls more than one page uses.
const dom = (() => {
  'use strict';

  const $ = (id) => document.getElementById(id);

  function el(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'class') node.className = value;
      else if (key === 'on') for (const [name, fn] of Object.entries(value)) node.addEventListener(name, fn);
      else if (key in node) node[key] = value;
      else node.setAttribute(key, value);
    }
    node.append(...children.filter((c) => c != null));
    return node;
  }

  function select(id, options, props = {}) {
    return el('select', { id, ...props }, ...options.map(([value, label]) => el('option', { value, textContent: label })));
  }

  function toggle(id, props = {}) {
    return el('label', { class: 'switch' }, el('input', { id, type: 'checkbox', ...props }), el('span', { class: 'knob' }));
  }

  function slider(id, min, max, step, display, show) {
    const input = el('input', { id, type: 'range', min, max, step, on: { input: () => { $(display).textContent = show(input.value); } } });
    return el('span', { class: 'slider' }, input, el('output', { id: display, class: 'value' }));
  }

  return Object.freeze({ $, el, select, toggle, slider });
})();
