// Moves one item before or after another; the same list comes back when nothing would change.
export function reorder<T>(list: T[], idOf: (item: T) => string, dragged: string, target: string, after: boolean): T[] {
  if (dragged === target) return list;
  const item = list.find((x) => idOf(x) === dragged);
  if (item === undefined) return list;
  const rest = list.filter((x) => x !== item);
  const at = rest.findIndex((x) => idOf(x) === target);
  if (at < 0) return list;
  const next = [...rest.slice(0, after ? at + 1 : at), item, ...rest.slice(after ? at + 1 : at)];
  return next.every((x, i) => x === list[i]) ? list : next;
}
