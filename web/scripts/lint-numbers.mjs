#!/usr/bin/env node
// Amounts on the page are decimal strings from end to end. This check refuses the ways a figure slips into
// binary floating point or a locale's number formatting: parseFloat, parseInt, Number(...), unary plus on a
// value and Intl.NumberFormat. A few places legitimately need one of them (a currency sign is asked of the
// locale data, never an amount); they are named in ALLOW below, down to the function.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

/** @typedef {'parseFloat' | 'parseInt' | 'Number(' | 'unary +' | 'Intl.NumberFormat'} Rule */

/**
 * Exceptions: a file (relative to the web project, with "/"), the function the use stands in, and the rules it
 * may break there.
 * @type {{ file: string, within: string, rules: Rule[] }[]}
 */
export const ALLOW = [
  // Asks the locale data which sign it writes for a currency; the amount it formats is a fixed 0.
  { file: 'src/format.ts', within: 'currencySign', rules: ['Intl.NumberFormat'] },
  // A venue's contract count is a plain number it shows the trader; it never goes back into a record.
  { file: 'src/components/RiskSize.tsx', within: 'contractsOf', rules: ['Number('] },
  // The calculator's share slider stands at a whole percent; its position is the one float of the panel.
  { file: 'src/components/pricecalc/model.ts', within: 'sliderPercent', rules: ['Number('] },
  // Chart geometry places a figure on the screen; the figure shown beside it stays the core's exact text.
  { file: 'src/components/charts/geometry.ts', within: 'toFloat', rules: ['parseFloat'] },
];

/** Test files run in Node and never reach the page. */
export function isCheckedFile(path) {
  return /\.(ts|tsx|mts|js|jsx|mjs)$/.test(path) && !/\.test\.[^.]+$/.test(path) && !path.endsWith('.d.ts');
}

function nameOf(node) {
  if (
    (ts.isFunctionDeclaration(node) ||
      ts.isMethodDeclaration(node) ||
      ts.isFunctionExpression(node) ||
      ts.isClassDeclaration(node)) &&
    node.name
  ) {
    return node.name.getText();
  }
  if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer) {
    return node.name.text;
  }
  return null;
}

function enclosingNames(node) {
  const names = [];
  for (let n = node.parent; n; n = n.parent) {
    const name = nameOf(n);
    if (name) names.push(name);
  }
  return names;
}

function propertyName(node) {
  if (ts.isPropertyAccessExpression(node)) return node.name.text;
  if (ts.isElementAccessExpression(node) && ts.isStringLiteralLike(node.argumentExpression)) {
    return node.argumentExpression.text;
  }
  return null;
}

function stripParens(node) {
  let n = node;
  while (ts.isParenthesizedExpression(n)) n = n.expression;
  return n;
}

/**
 * Finds every forbidden use in one source text.
 * @param {string} file the path relative to the web project, used for the allow-list and the report
 * @param {string} text the source
 * @returns {{ file: string, line: number, column: number, rule: Rule }[]}
 */
export function lintSource(file, text) {
  const kind = file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const report = (node, rule) => {
    const allowed = ALLOW.some(
      (a) => a.file === file && a.rules.includes(rule) && enclosingNames(node).includes(a.within),
    );
    if (allowed) return;
    const { line, character } = source.getLineAndCharacterOfPosition(node.getStart(source));
    found.push({ file, line: line + 1, column: character + 1, rule });
  };

  const visit = (node) => {
    if (ts.isIdentifier(node) && (node.text === 'parseFloat' || node.text === 'parseInt')) {
      // A property of our own that happens to carry the name (obj.parseInt: ...) is not a use.
      const parent = node.parent;
      const isDeclaredName =
        parent &&
        (ts.isPropertyAssignment(parent) || ts.isMethodDeclaration(parent) || ts.isPropertySignature(parent)) &&
        parent.name === node;
      if (!isDeclaredName) report(node, node.text);
    } else if (ts.isCallExpression(node) || ts.isNewExpression(node)) {
      const callee = stripParens(node.expression);
      if (ts.isIdentifier(callee) && callee.text === 'Number') report(node, 'Number(');
    } else if (ts.isPrefixUnaryExpression(node) && node.operator === ts.SyntaxKind.PlusToken) {
      // +1 is only a way of writing a constant; +x turns a value into a float.
      if (!ts.isNumericLiteral(stripParens(node.operand))) report(node, 'unary +');
    } else if (ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node)) {
      const target = stripParens(node.expression);
      if (ts.isIdentifier(target) && target.text === 'Intl' && propertyName(node) === 'NumberFormat') {
        report(node, 'Intl.NumberFormat');
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function walk(dir, out) {
  for (const entry of readdirSync(dir)) {
    if (entry === 'node_modules' || entry.startsWith('.')) continue;
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) walk(path, out);
    else if (isCheckedFile(path)) out.push(path);
  }
  return out;
}

/** Checks every source file under the given folders; answers the findings. */
export function lintTree(projectRoot, folders) {
  const findings = [];
  for (const folder of folders) {
    for (const path of walk(join(projectRoot, folder), [])) {
      const file = relative(projectRoot, path).split(sep).join('/');
      findings.push(...lintSource(file, readFileSync(path, 'utf8')));
    }
  }
  return findings;
}

const isMain = process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1];
if (isMain) {
  const projectRoot = join(fileURLToPath(new URL('.', import.meta.url)), '..');
  const folders = process.argv.slice(2);
  const findings = lintTree(projectRoot, folders.length ? folders : ['src']);
  for (const f of findings) {
    console.error(`${f.file}:${f.line}:${f.column}: ${f.rule} is not allowed: amounts stay decimal strings`);
  }
  if (findings.length) {
    console.error(`number lint: ${findings.length} forbidden use(s)`);
    process.exit(1);
  }
  console.log('number lint: clean');
}
