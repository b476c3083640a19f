// Every message vexlo-dap sends, checked against the protocol's own declarations
// (@vscode/debugprotocol), turned into JSON schemas by ts-json-schema-generator and checked
// with ajv. A response is checked as <Command>Response (an error one as ErrorResponse), an
// event as <Event>Event; the adapter's own requests answer with a plain Response.
import Ajv from 'ajv';
import { createRequire } from 'node:module';
import { createGenerator } from 'ts-json-schema-generator';

const require = createRequire(import.meta.url);
const declarations = require.resolve('@vscode/debugprotocol/lib/debugProtocol.d.ts');
const generator = createGenerator({
  path: declarations, type: '*', skipTypeCheck: true, expose: 'all', topRef: false, jsDoc: 'none',
});
const ajv = new Ajv({ allErrors: true, strict: false });
const validators = new Map();

function validator(typeName) {
  if (!validators.has(typeName)) {
    let schema;
    try {
      schema = generator.createSchema(`DebugProtocol.${typeName}`);
    } catch {
      schema = null; // no such declaration
    }
    validators.set(typeName, schema && ajv.compile(schema));
  }
  return validators.get(typeName);
}

const capital = (name) => name.charAt(0).toUpperCase() + name.slice(1);
const ownRequests = new Set(['skip', 'kill']);

// The declaration a message must satisfy.
export function typeOf(message) {
  if (message.type === 'event') return `${capital(message.event)}Event`;
  if (message.type !== 'response') return 'ProtocolMessage';
  if (!message.success) return 'ErrorResponse';
  if (ownRequests.has(message.command)) return 'Response';
  return `${capital(message.command)}Response`;
}

// Throws with the schema's complaints when the message does not fit its declaration.
export function check(message) {
  const name = typeOf(message);
  const validate = validator(name) ?? validator(message.type === 'event' ? 'Event' : 'Response');
  if (!validate) throw new Error(`no declaration for ${name}`);
  if (!validate(message))
    throw new Error(`${name} does not fit the protocol: ${ajv.errorsText(validate.errors)}\n` +
                    JSON.stringify(message));
  if (typeof message.seq !== 'number' || message.seq < 1) throw new Error('a message without its seq');
}
