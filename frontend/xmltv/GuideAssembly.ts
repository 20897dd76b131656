// Builds the guide map from the worker's batches while the body is still arriving, a slice at a
// time between frames, so that at the end only the last batch is left to build. The map equals
// what guideFromCompact gives for the whole guide: keys in the order of their first programme,
// each key's programmes stably sorted by start.

import { compactBatchForm, programmeCount, type CompactBatch, type CompactGuide } from './GuideCompact';
import { defaultBuildDeps, guideFromCompact, programmeRecord, sliceBudgetMs, type BuildDeps } from './GuideFromCompact';
import type { Program, ProgramsByChannel } from '../records/types';
import { decodeUtf8 } from './Utf8Text';

function isArrayOf(value: unknown, tag: string): boolean {
  return Object.prototype.toString.call(value) === '[object ' + tag + ']';
}

export function isCompactBatch(value: unknown): value is CompactBatch {
  if (!value || typeof value !== 'object') return false;
  const batch = value as CompactBatch;
  const n = batch.starts?.length ?? -1;
  return (
    batch.form === compactBatchForm &&
    Number.isSafeInteger(batch.keyStart) &&
    Number.isSafeInteger(batch.textStart) &&
    Array.isArray(batch.keys) &&
    batch.keys.every((key) => typeof key === 'string') &&
    isArrayOf(batch.channels, 'Uint32Array') &&
    batch.channels.length === n &&
    isArrayOf(batch.starts, 'Float64Array') &&
    isArrayOf(batch.ends, 'Float64Array') &&
    batch.ends.length === n &&
    isArrayOf(batch.titles, 'Uint32Array') &&
    batch.titles.length === n &&
    isArrayOf(batch.descs, 'Uint32Array') &&
    batch.descs.length === n &&
    isArrayOf(batch.categories, 'Uint32Array') &&
    batch.categories.length === n &&
    isArrayOf(batch.text, 'Uint8Array') &&
    isArrayOf(batch.textEnds, 'Uint32Array')
  );
}

export class GuideAssembly {
  private readonly map: ProgramsByChannel = new Map();
  private readonly lists: Program[][] = [];
  private readonly keys: string[] = [];
  private readonly texts: string[] = [''];
  private textChars = 0;
  private readonly unsorted = new Set<number>();
  // Keys with a programme whose end was not known when it came.
  private readonly openKeys = new Set<string>();
  private readonly startTexts = new Map<number, string>();
  private builtCount = 0;
  // A batch that does not follow the one before: the whole guide is built at the end instead.
  private broken = false;
  private dropped = false;
  private work: Promise<void> = Promise.resolve();
  private deadline = 0;

  constructor(private readonly deps: BuildDeps = defaultBuildDeps) {}

  /** Programmes built from batches so far. */
  get built(): number {
    return this.builtCount;
  }

  /** Queues a batch; batches are built in the order they are added. */
  add(batch: unknown): void {
    if (this.dropped || this.broken) return;
    this.work = this.work.then(() => this.build(batch));
  }

  /** Forgets every batch (the document failed or is not a guide). */
  drop(): void {
    this.dropped = true;
    this.map.clear();
    this.lists.length = 0;
    this.texts.length = 0;
  }

  /** The map of the whole guide, built from the batches once every one of them is in. */
  async finish(guide: CompactGuide): Promise<ProgramsByChannel> {
    await this.work;
    if (this.dropped || this.broken) return guideFromCompact(guide, this.deps);
    this.deadline = this.deps.now() + sliceBudgetMs;
    if (this.openKeys.size > 0) await this.takeOpenLists(guide);
    if (!this.fits(guide)) return guideFromCompact(guide, this.deps);
    await this.sortLists();
    return this.map;
  }

  /**
   * The map of the batches added so far, once they are built, where no whole guide will come (its
   * parse ended early); null when there is none to build from.
   */
  async finishRead(): Promise<ProgramsByChannel | null> {
    await this.work;
    if (this.dropped || this.broken || this.builtCount === 0) return null;
    await this.sortLists();
    if (this.openKeys.size > 0) await this.endOpenLists();
    return this.builtCount === 0 ? null : this.map;
  }

  /**
   * Without the worker's guide, a programme that came without an end ends where its channel's next
   * one starts; one with no later start is left out, and so is a key left with none.
   */
  private async endOpenLists(): Promise<void> {
    for (let k = 0; k < this.keys.length; k++) {
      const key = this.keys[k];
      if (!this.openKeys.has(key)) continue;
      const list = this.lists[k];
      const kept: Program[] = [];
      for (let i = 0; i < list.length; i++) {
        const programme = list[i];
        if (programme.endTime !== 0) {
          kept.push(programme);
          continue;
        }
        let next = i + 1;
        while (next < list.length && list[next].startTime <= programme.startTime) next++;
        if (next < list.length) kept.push({ ...programme, endTime: list[next].startTime });
      }
      this.builtCount -= list.length - kept.length;
      this.lists[k] = kept;
      if (kept.length > 0) this.map.set(key, kept);
      else this.map.delete(key);
      await this.pauseIfDue();
    }
  }

  private async sortLists(): Promise<void> {
    this.deadline = this.deps.now() + sliceBudgetMs;
    for (const k of this.unsorted) {
      // Stable: programmes with the same start keep document order.
      this.lists[k].sort((a, b) => a.startTime - b.startTime);
      await this.pauseIfDue();
    }
  }

  /**
   * Keys with a programme that came without an end: the worker's guide ended them (or left them
   * out), so their lists are taken from it; a key left with no programme goes.
   */
  private async takeOpenLists(guide: CompactGuide): Promise<void> {
    const taken = new Map<string, Program[]>();
    let p = 0;
    for (let k = 0; k < guide.keys.length; k++) {
      const key = guide.keys[k];
      const count = guide.counts[k];
      if (this.openKeys.has(key)) {
        const list: Program[] = [];
        for (let i = 0; i < count; i++) list.push(this.record(key, guide, p + i));
        taken.set(key, list);
        await this.pauseIfDue();
      }
      p += count;
    }
    let kept = 0;
    this.builtCount = 0;
    for (let k = 0; k < this.keys.length; k++) {
      const key = this.keys[k];
      let list = this.lists[k];
      if (this.openKeys.has(key)) {
        const fromGuide = taken.get(key);
        this.unsorted.delete(k);
        if (fromGuide === undefined) {
          this.map.delete(key);
          continue;
        }
        list = fromGuide;
        this.map.set(key, list);
      }
      if (this.unsorted.delete(k)) this.unsorted.add(kept);
      this.keys[kept] = key;
      this.lists[kept] = list;
      this.builtCount += list.length;
      kept++;
    }
    this.keys.length = kept;
    this.lists.length = kept;
  }

  private record(key: string, guide: CompactGuide, p: number): Program {
    const desc = guide.descs[p];
    const category = guide.categories[p];
    const texts = this.texts;
    return programmeRecord(
      key + '-' + this.startText(guide.starts[p]),
      key,
      texts[guide.titles[p]],
      guide.starts[p],
      guide.ends[p],
      desc !== 0 ? texts[desc] : undefined,
      category !== 0 ? texts[category] : undefined,
    );
  }

  private startText(startTime: number): string {
    let startText = this.startTexts.get(startTime);
    if (startText === undefined) {
      if (this.startTexts.size >= 1 << 16) this.startTexts.clear();
      startText = String(startTime);
      this.startTexts.set(startTime, startText);
    }
    return startText;
  }

  private fits(guide: CompactGuide): boolean {
    if (this.builtCount !== programmeCount(guide) || this.keys.length !== guide.keys.length) return false;
    for (let k = 0; k < this.keys.length; k++) if (this.keys[k] !== guide.keys[k] || this.lists[k].length !== guide.counts[k]) return false;
    return true;
  }

  private async pauseIfDue(): Promise<void> {
    if (this.deps.now() < this.deadline) return;
    await this.deps.yieldToPage();
    this.deadline = this.deps.now() + sliceBudgetMs;
  }

  private async build(value: unknown): Promise<void> {
    if (this.dropped || this.broken) return;
    if (!isCompactBatch(value) || value.keyStart !== this.keys.length || value.textStart !== this.texts.length - 1) {
      this.broken = true;
      return;
    }
    const batch = value;
    this.deadline = this.deps.now() + sliceBudgetMs;
    for (const key of batch.keys) {
      const list: Program[] = [];
      this.keys.push(key);
      this.lists.push(list);
      this.map.set(key, list);
    }
    this.addTexts(batch);
    const texts = this.texts.length;
    const keys = this.keys.length;
    const n = batch.starts.length;
    for (let p = 0; p < n; p++) {
      const k = batch.channels[p];
      const title = batch.titles[p];
      const desc = batch.descs[p];
      const category = batch.categories[p];
      if (k >= keys || title === 0 || title >= texts || desc >= texts || category >= texts) {
        this.broken = true;
        return;
      }
      const key = this.keys[k];
      const startTime = batch.starts[p];
      if (batch.ends[p] === 0) this.openKeys.add(key);
      const programme = programmeRecord(
        key + '-' + this.startText(startTime),
        key,
        this.texts[title],
        startTime,
        batch.ends[p],
        desc !== 0 ? this.texts[desc] : undefined,
        category !== 0 ? this.texts[category] : undefined,
      );
      const list = this.lists[k];
      if (list.length > 0 && list[list.length - 1].startTime > startTime) this.unsorted.add(k);
      list.push(programme);
      this.builtCount++;
      if ((p & 255) === 255) {
        await this.pauseIfDue();
        if (this.dropped) return;
      }
    }
  }

  private addTexts(batch: CompactBatch): void {
    const whole = decodeUtf8(batch.text);
    let at = 0;
    const base = this.textChars;
    for (let i = 0; i < batch.textEnds.length; i++) {
      const end = batch.textEnds[i] - base;
      this.texts.push(whole.slice(at, end));
      at = end;
    }
    if (batch.textEnds.length > 0) this.textChars = batch.textEnds[batch.textEnds.length - 1];
  }
}
