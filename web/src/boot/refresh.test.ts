import { onWindowRefresh, runWindowRefresh } from './refresh';

describe('refresh registry', () => {
  const removers: (() => void)[] = [];
  const add = (callback: () => void) => {
    const remove = onWindowRefresh(callback);
    removers.push(remove);
    return remove;
  };
  afterEach(() => removers.splice(0).forEach((remove) => remove()));

  it('runs the callbacks in the order added, past one that throws, on every run', () => {
    const calls: string[] = [];
    add(() => {
      calls.push('first');
      throw new Error('stale screen');
    });
    add(() => calls.push('second'));
    runWindowRefresh();
    runWindowRefresh();
    expect(calls).toEqual(['first', 'second', 'first', 'second']);
  });

  it('lets a callback remove itself: this run still calls the others, the next leaves it out', () => {
    const calls: string[] = [];
    const removeSelf = add(() => {
      calls.push('self');
      removeSelf();
    });
    add(() => calls.push('other'));
    runWindowRefresh();
    runWindowRefresh();
    expect(calls).toEqual(['self', 'other', 'other']);
  });

  it('counts a callback added during a run from the next run', () => {
    const calls: string[] = [];
    add(() => {
      calls.push('adder');
      if (calls.length === 1) add(() => calls.push('late'));
    });
    runWindowRefresh();
    expect(calls).toEqual(['adder']);
    runWindowRefresh();
    expect(calls).toEqual(['adder', 'adder', 'late']);
  });

  it('holds a callback added twice once, and removing twice does nothing more', () => {
    const callback = vi.fn();
    const remove = add(callback);
    add(callback);
    runWindowRefresh();
    expect(callback).toHaveBeenCalledTimes(1);
    remove();
    remove();
    runWindowRefresh();
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it('swallows a rejected promise from a callback', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    add((() => Promise.reject(new Error('async failure'))) as unknown as () => void);
    runWindowRefresh();
    await new Promise((resolve) => setTimeout(resolve, 0));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
