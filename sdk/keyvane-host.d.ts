// Type declarations of window.KeyvaneHost, the one object through which a page shown in
// Keyvane's editor talks to the plug-in, with the records it exchanges and the payloads
// of its events. The page guide is docs/page-api.md.
//
// Use from a page script checked with TypeScript (// @ts-check and JSDoc):
//   /** @typedef {import("<path>/sdk/keyvane-host").Tone} Tone */
//   const host = window.KeyvaneHost; // KeyvaneHost | undefined
//
// Every method sends one call to the plug-in and returns a promise that resolves with the
// call's result. A call whose argument cannot be sent as JSON (a cyclic object, a BigInt)
// sends nothing and resolves with null. A call whose JSON text the plug-in could not read
// sends nothing and rejects at once with a KeyvaneCallError; no other promise rejects.

/** Any value that JSON can carry. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

/** What a call resolves with when it has nothing else to say (null: the argument could not be sent). */
export type CallDone = true | null;

/** Why a call was not sent: what in its arguments the plug-in could not read. */
export type KeyvaneCallProblem =
  /** The message would exceed 16 MiB of JSON text. */
  | "too-large"
  /** An argument nests objects and arrays more than 509 levels deep. */
  | "too-deep"
  /** A text or key holds half a character (a lone UTF-16 surrogate, such as a cut emoji). */
  | "lone-surrogate"
  /** A text or key holds the character U+0000. */
  | "nul-character"
  /** An object has the empty key "". */
  | "empty-key";

/** The error a call rejects with when its arguments could not be sent; nothing happened. */
export interface KeyvaneCallError extends Error {
  name: "KeyvaneCallError";
  /** The plug-in function that was not called ("kvSaveState"). */
  call: string;
  reason: KeyvaneCallProblem;
}

/**
 * A tone of the keyboard: Bank Select MSB (controller 0), LSB (controller 32) and Program
 * Change, sent at the start of the next audio block. Every key is optional; a missing
 * msb, lsb or pc sends no message of that kind. Channels count from 1. The whole record,
 * other keys included, is kept in the host project.
 */
export interface Tone {
  /** Display name; kept, not read by the plug-in. */
  name?: string;
  /** The page's own identifier; kept, not read by the plug-in. */
  id?: string;
  /** Bank Select MSB, 0 to 127 (sent as its low 7 bits). */
  msb?: number;
  /** Bank Select LSB, 0 to 127. */
  lsb?: number;
  /** Program number as sent on the wire, 0 to 127. */
  pc?: number;
  /** MIDI channel 1 to 16 (default 1; clamped). */
  ch?: number;
  [key: string]: JsonValue | undefined;
}

/** One note of a groove. Every key is optional. */
export interface GrooveEvent {
  /** Start in beats from the pattern start (default 0; reduced modulo the loop length). */
  beat?: number;
  /** Note number 0 to 127 (default 60). */
  note?: number;
  /** Velocity 1 to 127 (default 100). */
  vel?: number;
  /** Length in beats (default 0.25; at least 0.01, less than the loop length). */
  dur?: number;
  /** MIDI channel 1 to 16 (default 1). */
  ch?: number;
}

/** A looping note pattern measured in quarter-note beats. */
export interface GroovePattern {
  /** Loop length in beats (default 4; at least 0.25). */
  lengthBeats?: number;
  /** Keep playing on the plug-in's own clock while the host is stopped (default false). */
  freeRun?: boolean;
  /** The notes; anything but an array means no notes. */
  events?: GrooveEvent[];
}

/** One MIDI output port of the computer, in the system's order. */
export interface OutputEntry {
  name: string;
  /** This port is the direct output now. */
  open: boolean;
  /** The name looks like a keyboard's own port (what "auto" would pick). */
  suggested: boolean;
}

/** The messages of a failed direct-output choice. */
export type DirectOutputError =
  | "no keyboard port found"
  | "port not found"
  | "could not open the port (another program may be using it)";

/** The result of setDirectOutput. */
export type DirectOutputResult =
  | { ok: true; /** the port now in use; "" when direct output is off */ name: string }
  | { ok: false; /** absent after a failed "auto" search */ name?: string; error: DirectOutputError };

/** The published version record, announced when it names a newer version. */
export interface UpdateRecord {
  /** The newest version, dotted ("0.4.0"). */
  latest: string;
  /** Full address of the download page. */
  url?: string;
  /** Path on the product site of the macOS download. */
  mac?: string;
  /** Path on the product site of the Windows download. */
  windows?: string;
  notes?: string;
  [key: string]: JsonValue | undefined;
}

/** The plug-in format that hosts the page. */
export type PluginFormat =
  | "Undefined" | "VST" | "VST3" | "AU" | "AUv3" | "AAX" | "Standalone" | "Unity" | "LV2" | "";

/** What info() reports. */
export interface Info {
  /** The program's version ("0.3.9"). */
  version: string;
  /** The host application, "Unknown" when not recognised. */
  host: string;
  format: PluginFormat;
  /** Tempo last read from the host (120 until one was read). */
  bpm: number;
  /** Play state last read from the host. */
  playing: boolean;
  /** The update announced to this editor, null when none. */
  update: UpdateRecord | null;
  /** Whether the direct port gets a MIDI clock (setClock). */
  clock: boolean;
  /** The direct port's offset in milliseconds, 0 to 500 (setDirectLatency). */
  directLatency: number;
}

/** What loadState() resolves with. */
export interface LoadedState {
  /** The page's own state string, "" when nothing was saved. */
  ui: string;
  /** The current tone, null when none is known. */
  tone: Tone | null;
}

/** 1 to 3 raw MIDI bytes: [status, data1, data2]. */
export type MidiBytes = [number] | [number, number] | [number, number, number];

/** "kvNote": a note coming in from the host or the keyboard. */
export interface NoteEvent {
  /** Channel 1 to 16. */
  ch: number;
  note: number;
  /** Velocity of a note-on, release velocity of a note-off, 0 for a note-on with velocity 0. */
  vel: number;
  /** false for note-offs and for note-ons with velocity 0. */
  on: boolean;
}

/** "kvMidi": every incoming note, controller and program change. */
export interface MidiEvent {
  kind: "note" | "cc" | "pc";
  /** Present ("program") only for a program change sent because the host selected a program. */
  via?: "program";
  ch: number;
  /** Note, controller or program number. */
  d1: number;
  /** Velocity or controller value; 0 for note-offs and program changes. */
  d2: number;
}

/** "kvTransport": the host's tempo and play state, sent when either changes. */
export interface TransportEvent {
  bpm: number;
  playing: boolean;
}

/** A subscription's token: event id and listener number. Pass it to window.__JUCE__.backend.removeEventListener to unsubscribe. */
export type ListenerToken = [eventId: string, listener: number];

/** window.KeyvaneHost: present from document start on every page inside the editor. */
export interface KeyvaneHost {
  readonly isPlugin: true;
  /** The program's version, "" when unknown. */
  readonly version: string;
  /** The host application's name, "" when unknown. */
  readonly host: string;
  /** Sends Bank Select and Program Change and keeps the tone in the host project. */
  selectTone(tone: Tone): Promise<CallDone>;
  /** Keeps the tone in the host project without sending anything. */
  rememberTone(tone: Tone): Promise<CallDone>;
  /** The MIDI output ports. */
  midiOutputs(): Promise<OutputEntry[]>;
  /** "" (or nothing) turns direct output off, "auto" picks the first keyboard port, else an exact port name. */
  setDirectOutput(name?: string | null): Promise<DirectOutputResult>;
  /** Forwards the host's incoming MIDI to the direct port; resolves with the setting now in force. */
  setEcho(on: boolean): Promise<boolean>;
  /** MIDI clock to the direct port while the host plays (24 per quarter note, start, stop, position); kept on this computer; resolves with the setting now in force. */
  setClock(on: boolean): Promise<boolean>;
  /** Delays everything sent to the direct port by this many milliseconds (0 to 500, whole ms); kept on this computer; resolves with the offset now in force. */
  setDirectLatency(ms: number): Promise<number>;
  /** Queues one raw message for the next block; dropped silently when the queue is full. */
  sendMidi(bytes: MidiBytes): Promise<CallDone>;
  /** Installs the pattern and starts it; it follows the host's tempo and position. */
  playGroove(pattern: GroovePattern): Promise<CallDone>;
  /** Stops the groove; sounding notes end at the next block. */
  stopGroove(): Promise<CallDone>;
  /** Keeps the page's own state in the host project (a value that is not a string travels as its JSON text). */
  saveState(state: string | JsonValue): Promise<CallDone>;
  loadState(): Promise<LoadedState>;
  info(): Promise<Info>;
  /** Opens an https address in the system's browser; anything else is ignored. */
  openExternal(url: string): Promise<CallDone>;
  /** From the offline page: loads the start page again. */
  retryOnline(): Promise<CallDone>;
  onNote(callback: (event: NoteEvent) => void): ListenerToken;
  onMidi(callback: (event: MidiEvent) => void): ListenerToken;
  onTransport(callback: (event: TransportEvent) => void): ListenerToken;
  onUpdate(callback: (record: UpdateRecord) => void): ListenerToken;
}

/**
 * The value of the attribute data-kv-keys: the keys a page keeps in a host's window while the
 * element carrying it, or one inside it, has the focus. KeyboardEvent key values separated by
 * spaces ("Space" for the space bar), or "all". Keys typed into a field, and Tab, stay in the
 * page anyway; every other key goes to the host (space starts and stops its transport).
 */
export type KeptKeys = string;

/** The framework's channel under the bridge; a page needs it only to unsubscribe. */
export interface JuceChannel {
  backend: { removeEventListener(token: ListenerToken): void };
  initialisationData: {
    keyvaneVersion?: [string];
    hostName?: [string];
    /** [true] when keys the page does not keep go to a host (a plug-in format on Linux). */
    hostKeys?: [boolean];
    [key: string]: unknown;
  };
}

declare global {
  interface Window {
    /** Present only inside Keyvane's editor. */
    KeyvaneHost?: KeyvaneHost;
    __JUCE__?: JuceChannel;
  }
  interface WindowEventMap {
    /** Dispatched once per document after KeyvaneHost is defined. */
    "keyvane-host-ready": Event;
  }
}
