// The page's only link to the core: intents go out through the WebKit
// message handler, state comes back through window.gavelry.receive.

import type { CoreUpdate, Intent } from './protocol';

interface MessageHandler {
  postMessage(message: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { gavelry?: MessageHandler } };
    gavelry?: { receive(msg: CoreUpdate | string): void };
  }
}

export function send(intent: Intent): void {
  const handler = window.webkit?.messageHandlers?.gavelry;
  if (!handler) {
    // Opened in a plain browser: there is no core to talk to.
    console.info('[gavelry] no host, dropped:', intent);
    return;
  }
  handler.postMessage(intent);
}

/** Installs window.gavelry; must run before "ready" is sent. */
export function installReceiver(apply: (msg: CoreUpdate) => void): void {
  window.gavelry = {
    receive(msg) {
      try {
        apply(typeof msg === 'string' ? (JSON.parse(msg) as CoreUpdate) : msg);
      } catch (err) {
        console.error('[gavelry] bad message from core:', err, msg);
      }
    },
  };
}
