// @vitest-environment happy-dom
import { render } from '@testing-library/preact';
import { expect, it } from 'vitest';
import { App } from './App';

it('renders the root with the product name', () => {
  const { getByTestId } = render(<App />);
  expect(getByTestId('app-root').textContent).toBe('Trevla');
});
