#!/usr/bin/env node
// Writes the page's command wrappers (src/api-commands.ts) from the core's command list (core/commands.json),
// so that page and core cannot disagree on a command's name, its argument keys and their order, or the
// defaults. With --check it writes nothing and fails when the committed file differs from what it would write.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const COMMANDS_JSON = join(here, '..', '..', 'core', 'commands.json');
export const OUTPUT = join(here, '..', 'src', 'api-commands.ts');

const SCALARS = {
  int: 'number',
  int32: 'number',
  text: 'string',
  Decimal: 'Decimal',
  bool: 'boolean',
  null: 'null',
};

/** The TypeScript type of a command-list type name; record and enumeration names are types of the page. */
export function tsType(type, used) {
  if (type.startsWith('list:')) {
    const inner = tsType(type.slice(5), used);
    return /[ |]/.test(inner) ? `(${inner})[]` : `${inner}[]`;
  }
  const name = type.replace(/^(record|enum):/, '');
  if (Object.prototype.hasOwnProperty.call(SCALARS, name)) {
    if (name === 'Decimal') used.add('Decimal');
    return SCALARS[name];
  }
  if (!/^[A-Z][A-Za-z0-9]*$/.test(name)) throw new Error(`unknown type in the command list: ${type}`);
  used.add(name);
  return name;
}

function resultType(result, used) {
  let t;
  if (result.type === 'tuple') {
    const items = result.items.map((item) => {
      const it = tsType(item.type, used);
      return item.nullable && it !== 'null' ? `${it} | null` : it;
    });
    t = `[${items.join(', ')}]`;
  } else {
    t = tsType(result.type, used);
  }
  return result.nullable && t !== 'null' ? `${t} | null` : t;
}

function literal(value) {
  return JSON.stringify(value);
}

function doc(command) {
  const flags = [
    command.online ? 'goes online' : null,
    command.journal === 'none' ? 'works while locked' : null,
    command.shareable ? 'shares an identical request in flight' : null,
  ]
    .filter(Boolean)
    .join('; ');
  return `/** \`${command.name}\`: ${command.result.about}${flags ? ` (${flags})` : ''}. */`;
}

function wrapper(command, used) {
  const w = command.wrapper;
  const byKey = new Map(command.args.map((a) => [a.key, a]));
  if (w.params.length !== command.args.length || w.params.some((p, i) => p !== command.args[i].key)) {
    throw new Error(`${command.name}: wrapper parameters differ from the argument keys`);
  }
  const hasDefault = (key) => Object.prototype.hasOwnProperty.call(w.defaults, key);
  const optional = (key) => byKey.get(key).optional || hasDefault(key);
  const typeOf = (key) => {
    const t = tsType(byKey.get(key).type, used);
    return byKey.get(key).optional ? `${t} | null` : t;
  };
  const result = resultType(command.result, used);
  const omit = w.absent === 'omit';
  // A read without effect may share an identical request still in flight.
  const send = command.shareable ? 'invokeShared' : 'invoke';

  // The map is built in declaration order; a value left out becomes null, or stays out of the map.
  const entry = (key, expr) => `${JSON.stringify(key)}: ${expr}`;
  let signature;
  let body;
  if (w.form === 'options') {
    const fields = w.params.map((key) => `${key}${optional(key) ? '?' : ''}: ${typeOf(key)}`).join('; ');
    const allOptional = w.params.every(optional);
    signature = `options: { ${fields} }${allOptional ? ' = {}' : ''}`;
    const value = (key) => (hasDefault(key) ? `options.${key} ?? ${literal(w.defaults[key])}` : `options.${key}`);
    if (omit) {
      body = [
        '  const args: Record<string, unknown> = {};',
        ...w.params.map((key) => `  if (options.${key} !== undefined) args[${JSON.stringify(key)}] = ${value(key)};`),
        `  return ${send}<${result}>(${JSON.stringify(command.name)}, args);`,
      ];
    } else {
      const entries = w.params.map((key) =>
        entry(key, hasDefault(key) || !optional(key) ? value(key) : `options.${key} ?? null`),
      );
      body = [`  return ${send}<${result}>(${JSON.stringify(command.name)}, { ${entries.join(', ')} });`];
    }
  } else {
    // A parameter may be left out only when every one after it may be too.
    const canLeaveOut = w.params.map((key, i) => w.params.slice(i).every(optional));
    signature = w.params
      .map((key, i) => {
        if (hasDefault(key)) return `${key}: ${typeOf(key)} = ${literal(w.defaults[key])}`;
        return `${key}${canLeaveOut[i] ? '?' : ''}: ${typeOf(key)}`;
      })
      .join(', ');
    if (omit) {
      body = [
        '  const args: Record<string, unknown> = {};',
        ...w.params.map((key) => `  if (${key} !== undefined) args[${JSON.stringify(key)}] = ${key};`),
        `  return ${send}<${result}>(${JSON.stringify(command.name)}, args);`,
      ];
    } else {
      const entries = w.params.map((key) =>
        entry(key, canLeaveOut[w.params.indexOf(key)] && !hasDefault(key) ? `${key} ?? null` : key),
      );
      const map = entries.length ? `{ ${entries.join(', ')} }` : '{}';
      body = [`  return ${send}<${result}>(${JSON.stringify(command.name)}, ${map});`];
    }
  }
  return [doc(command), `export function ${w.name}(${signature}): Promise<${result}> {`, ...body, '}'].join('\n');
}

/** The whole generated module for a parsed command list. */
export function generate(list) {
  const used = new Set();
  const names = new Set();
  const parts = [];
  for (const command of list.commands) {
    if (names.has(command.wrapper.name)) throw new Error(`two wrappers named ${command.wrapper.name}`);
    names.add(command.wrapper.name);
    parts.push(wrapper(command, used));
  }
  const types = [...used].sort();
  return [
    '// Generated by scripts/gen-api.mjs from core/commands.json; do not edit. Run `npm run gen:api` after a change',
    '// to the command list (`npm test` fails while this file is out of date).',
    "import { invoke, invokeShared } from './api-invoke';",
    `import type {\n${types.map((t) => `  ${t},`).join('\n')}\n} from './api-types';`,
    '',
    `/** Every command the core answers, by name. */`,
    `export const COMMAND_NAMES = ${JSON.stringify(list.commands.map((c) => c.name), null, 2).replace(/"/g, "'")} as const;`,
    '',
    parts.join('\n\n'),
    '',
  ].join('\n');
}

function main() {
  const list = JSON.parse(readFileSync(COMMANDS_JSON, 'utf8'));
  const text = generate(list);
  if (process.argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(OUTPUT, 'utf8');
    } catch {
      // missing counts as stale
    }
    if (current !== text) {
      console.error('src/api-commands.ts is out of date with core/commands.json: run `npm run gen:api`');
      process.exit(1);
    }
    return;
  }
  writeFileSync(OUTPUT, text);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
