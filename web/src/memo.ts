// A component drawn again only when one of its props changed (compared one by one, by identity). Long lists use
// it for their rows, so that adding a page or changing one row leaves the rows already drawn alone.
//
// Written here rather than taken from preact/compat: importing compat rewrites every text box's onChange into
// onInput for the whole page.
import { Component, createElement, type FunctionComponent } from 'preact';

function differs(a: Readonly<Record<string, unknown>>, b: Readonly<Record<string, unknown>>): boolean {
  for (const key in a) if (!(key in b)) return true;
  for (const key in b) if (a[key] !== b[key]) return true;
  return false;
}

export function memo<P extends object>(draw: FunctionComponent<P>): FunctionComponent<P> {
  class Memo extends Component<P> {
    override shouldComponentUpdate(next: Readonly<P>): boolean {
      return differs(this.props as Record<string, unknown>, next as Record<string, unknown>);
    }
    override render(props: P) {
      return createElement(draw, props);
    }
  }
  return Memo as unknown as FunctionComponent<P>;
}
