export function CountBadge({ count, testId }: { count: number; testId: string }) {
  return (
    <span data-testid={testId} class="rounded-full bg-chip px-2 py-0.5 text-xs text-muted">
      {count}
    </span>
  );
}
