// Thumbnails are served by the host, never carried through the bridge.

const HOST_THUMBS = 'gavelry://app/media/thumb/';

let resolve = (photoId: string) => HOST_THUMBS + encodeURIComponent(photoId);

export function thumbUrl(photoId: string): string {
  return resolve(photoId);
}

/** For the dev-server preview, which has no host to serve thumbnails. */
export function setThumbResolver(fn: (photoId: string) => string): void {
  resolve = fn;
}
