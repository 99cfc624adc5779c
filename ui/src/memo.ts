// A shallow-props memo. preact/compat has one, but importing compat also
// rewrites onChange to onInput on every input, which the fields rely on not
// happening.

import { Component, h, type ComponentChild, type ComponentType } from 'preact';

function shallowEqual(a: object, b: object): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if ((a as Record<string, unknown>)[k] !== (b as Record<string, unknown>)[k]) return false;
  }
  return true;
}

export function memo<P extends object>(view: (props: P) => ComponentChild): ComponentType<P> {
  return class Memo extends Component<P> {
    shouldComponentUpdate(next: P) {
      return !shallowEqual(this.props, next);
    }
    render(props: P) {
      return h(view as ComponentType<P>, props);
    }
  };
}
