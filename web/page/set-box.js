// The set's box: the set as it stands, with a long one kept aside as Apply mode keeps a long line.
import { $, state } from './state.js';
import { kCount } from './outcome.js';
import { kLongLine } from './apply.js';

// The set as it stands: the long one kept, or the box's.
export const setText = () => (state.longSet !== null ? state.longSet : $('set-line').value);

// Puts text in the set's box; a long one is kept out of it, as Apply mode keeps a long line (a
// browser lays out every character of a text box), with a note and a button to clear it in its place.
export function holdSet(text) {
  const long = text.length > kLongLine;
  state.longSet = long ? text : null;
  $('set-line').style.display = long ? 'none' : '';
  $('set-line').value = long ? '' : text;
  $('set-long').hidden = !long;
  $('set-long-text').textContent = long ? `The set is ${kCount.format(text.length)} characters long, too long to ` +
    `show here; it is kept whole, and Apply the set runs it. It starts: ${text.slice(0, 120)}…` : '';
}
