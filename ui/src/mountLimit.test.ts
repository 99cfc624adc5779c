import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MountLimit } from './mountLimit';
import type { NearWatcher } from './nearViewport';

describe('MountLimit', () => {
  let frames: FrameRequestCallback[];
  let posted: (() => void)[];

  // A message channel whose messages wait for the test to deliver them.
  class HeldChannel {
    port1 = { onmessage: null as null | (() => void), close() {} };
    port2 = { postMessage: () => posted.push(() => this.port1.onmessage?.()) };
  }

  beforeEach(() => {
    frames = [];
    posted = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('MessageChannel', HeldChannel);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  // The frame is drawn, then what its callbacks posted runs.
  const nextFrame = () => {
    for (const cb of frames.splice(0)) cb(0);
    for (const deliver of posted.splice(0)) deliver();
  };

  it('mounts a long list a step per frame, then everything at once', () => {
    const grow = vi.fn();
    const deferNextRender = vi.fn();
    const limit = new MountLimit(8, 40, grow, { deferNextRender } as unknown as NearWatcher);

    expect(limit.take(0)).toBe(0); // the batch not loaded yet
    expect(limit.take(100)).toBe(8);
    expect(limit.take(100)).toBe(8);
    expect(frames).toHaveLength(1); // one step asked for, however many renders

    nextFrame();
    expect(grow).toHaveBeenCalledTimes(1);
    expect(deferNextRender).toHaveBeenCalledTimes(1);
    expect(limit.take(100)).toBe(48);
    nextFrame();
    expect(limit.take(100)).toBe(88);
    nextFrame();
    expect(limit.take(100)).toBe(100);

    // Caught up: a lot the user adds, or a thousand photos, mount at once.
    expect(limit.take(101)).toBe(101);
    expect(limit.take(1101)).toBe(1101);
    expect(frames).toHaveLength(0);
  });

  it('mounts a short list at once and every later item with it', () => {
    const limit = new MountLimit(8, 40, vi.fn());
    expect(limit.take(3)).toBe(3);
    expect(limit.take(500)).toBe(500);
    expect(frames).toHaveLength(0);
  });
});
