// The example front end's two pieces, for a front end that takes them as
// they are rather than copying them: an example built on the 17 functions,
// not part of them (docs/debug-protocol.md, "The example client").
import type * as Core from '../index.js';

/** One XML element as parseXml reads it: CDATA and text joined, entities decoded. */
export interface XmlElement {
  name: string;
  attrs: Record<string, string>;
  children: XmlElement[];
  text: string;
}

/** Reads a reply or message body; throws unless the text is one balanced element. */
export function parseXml(text: string): XmlElement;

/**
 * A debug session with one application: pumps every 20 ms from construction
 * until close(), settles each request's promise with its reply, and queues
 * the engine's own messages (<break>, <output>) until next() takes them.
 * The session of the process (tvdInitialize) must stand.
 */
export class DebugSession {
  constructor(tvd: Pick<typeof Core, 'tvdPumpSession' | 'tvdSendDebugMessage'>, target: string);
  readonly target: string;
  /** The engine's messages not yet taken by next(), oldest first. */
  readonly events: XmlElement[];
  /** Why the session ended early (a pump that threw), else null. */
  readonly failure: Error | null;
  /**
   * Sends one request element; the reply element, or null for a command
   * without one. Rejects on an error reply, a refused send, or no reply in
   * `seconds` (default 30).
   */
  request(xml: string, seconds?: number): Promise<XmlElement | null>;
  /** The next engine message of that element name ("break", "output", ...). */
  next(name: string): Promise<XmlElement>;
  /** Pumps once now (the timer does so every 20 ms). */
  pump(): void;
  /** Stops the timer; the process's session stays. */
  close(): void;
}
