// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useHostText } from './useHostText';

let root: HTMLElement;
let sent: string[];

function Field({ value, normalise }: { value: string; normalise?: (text: string) => string }) {
  const f = useHostText(value, { onText: (text) => sent.push(text), normalise });
  return <input ref={f.ref} onFocus={f.onFocus} onInput={f.onInput} onChange={f.onChange} onBlur={f.onBlur} />;
}

// The core's value arriving, as a re-render with it.
function show(value: string, normalise?: (text: string) => string) {
  act(() => render(<Field value={value} normalise={normalise} />, root));
  return root.querySelector('input')!;
}

function type(input: HTMLInputElement, text: string) {
  act(() => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function focus(input: HTMLInputElement) {
  act(() => input.focus());
}

function blur(input: HTMLInputElement) {
  act(() => input.blur());
}

beforeEach(() => {
  sent = [];
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

describe('useHostText', () => {
  it("shows the core's value while the field is not focused", () => {
    const input = show('lamp');
    expect(input.value).toBe('lamp');
    show('vase');
    expect(input.value).toBe('vase');
  });

  it('sends every edit and keeps what is typed while an older echo arrives', () => {
    const input = show('');
    focus(input);
    type(input, 'la');
    type(input, 'lam');
    expect(sent).toEqual(['la', 'lam']);
    show('la'); // the echo of the first keystroke, after the second
    expect(input.value).toBe('lam');
    show('lam');
    blur(input);
    expect(input.value).toBe('lam');
  });

  it("takes the core's value on blur when nothing was typed since focus", () => {
    const input = show('old');
    focus(input);
    show('new'); // changed by the core while the field has the focus
    expect(input.value).toBe('old');
    blur(input);
    expect(input.value).toBe('new');
  });

  it("keeps the typed text on blur rather than a value the core has not echoed yet", () => {
    const input = show('a');
    focus(input);
    type(input, 'ab');
    blur(input);
    expect(input.value).toBe('ab');
  });

  it("with normalise, a committed edit shows the normal form and adopts the core's next value", () => {
    const trim = (text: string) => text.trim();
    const input = show('12', trim);
    focus(input);
    type(input, ' 15 ');
    act(() => {
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(input.value).toBe('15');
    show('16', trim); // the core's reading of the edit, while still focused
    expect(input.value).toBe('16');
    show('17', trim); // only the next value is adopted
    expect(input.value).toBe('16');
  });
});
