// Thumbnails are served by the host, never carried through the bridge.

const HOST_THUMBS = 'gavelry://app/media/thumb/';

export function thumbUrl(photoId: string): string {
  return HOST_THUMBS + encodeURIComponent(photoId);
}
