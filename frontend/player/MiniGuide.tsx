// The player's pop-up programme strip: five channel rows around the playing channel on a short time
// line, a detail pane for the focused programme, and key hints. It stays mounted for the life of the
// player and is shown through `visible`, so opening is a class change with a short slide.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { ChannelLogo } from '../guide/ChannelLogo';
import { displayName, groupDisplayName, nameAndTags } from '../guide/ChannelNameCleaner';
import { channelNumberLabel } from '../guide/ChannelNumber';
import { genreColor } from '../guide/GenrePalette';
import { formatTime, withDay } from '../guide/TimeFormat';
import type { Channel, Program, ProgramsByChannel } from '../records/types';
import { guideKey } from '../store/ChannelFilter';
import { useGuideStore } from '../store/GuideStore';
import { pageTimers, type TimeoutTimers } from '../store/PageTimers';
import { useLayer } from '../window/LayerStack';

export const miniGuideVisibleRows = 5;
export const miniGuideHoursAhead = 3;
export const miniGuideAutoHideMs = 10_000;
/** The time line starts this long before the open time; also the margin kept when it shifts. */
export const miniGuideLookBackMs = 1_800_000;
export const miniGuidePixelsPerMinute = 4;
export const miniGuideMarkStepMs = 1_800_000;
export const miniGuideNowMarkToleranceMs = 900_000;
export const miniGuideMinBlockWidth = 20;

const MINUTE = 60_000;
const hoursAheadMs = miniGuideHoursAhead * 3_600_000;
/** Always 210 minutes: 840 px. */
export const miniGuideTimelineWidth = ((miniGuideLookBackMs + hoursAheadMs) / MINUTE) * miniGuidePixelsPerMinute;

const noPrograms: readonly Program[] = Object.freeze([]);

export type MiniGuideTimers = TimeoutTimers;

export interface MiniGuideProps {
  /** Id of the playing channel. */
  currentChannelId: string;
  /** Called with a channel other than the playing one. */
  onChannelSelect: (channel: Channel) => void;
  /** Asks the host to hide the mini guide; it never hides itself. */
  onClose: () => void;
  visible: boolean;
  /** Epoch milliseconds; read once per opening. */
  clock?: () => number;
  timers?: MiniGuideTimers;
}

// ---- Pure parts -------------------------------------------------------------------------------

/** The first programme on air at `time`, else the first programme; null for an empty list. */
export function findCurrentProgramIndex(programs: readonly Program[], time: number): number | null {
  if (programs.length === 0) return null;
  const index = programs.findIndex((p) => p.startTime <= time && time < p.endTime);
  return index < 0 ? 0 : index;
}

export interface MiniGuideChannels {
  list: readonly Channel[];
  currentIndex: number;
}

/** The guide's filtered list, headed by the playing channel when the filter left it out. */
export function miniGuideChannels(
  channelsNoSearch: readonly Channel[],
  allChannels: readonly Channel[],
  currentChannelId: string,
): MiniGuideChannels {
  const index = channelsNoSearch.findIndex((c) => c.id === currentChannelId);
  if (index >= 0) return { list: channelsNoSearch, currentIndex: index };
  const playing = allChannels.find((c) => c.id === currentChannelId);
  if (playing) return { list: [playing, ...channelsNoSearch], currentIndex: 0 };
  return { list: channelsNoSearch, currentIndex: 0 };
}

/** The first of the rows shown: the focused row in the middle unless that runs past an end. */
export function firstShownRow(focusedRow: number, length: number): number {
  const centred = focusedRow - Math.floor(miniGuideVisibleRows / 2);
  return Math.max(0, Math.min(centred, length - miniGuideVisibleRows));
}

export function miniGuideTimeToPx(time: number, gridStartTime: number): number {
  return ((time - gridStartTime) / MINUTE) * miniGuidePixelsPerMinute;
}

export interface MiniGuideTimeline {
  gridStartTime: number;
  gridEndTime: number;
  nowOffsetPx: number;
}

export function miniGuideTimeline(openTime: number, offset: number): MiniGuideTimeline {
  const gridStartTime = openTime - miniGuideLookBackMs + offset;
  return {
    gridStartTime,
    gridEndTime: openTime + hoursAheadMs + offset,
    nowOffsetPx: miniGuideTimeToPx(openTime, gridStartTime),
  };
}

/**
 * Where a mark's label is centred: on its position, or as near as keeps the whole label inside
 * the track (a mark close to either end would otherwise lose part of its text to the clip).
 */
export function markLabelCentre(leftPx: number, labelWidthPx: number, trackWidthPx: number): number {
  const half = labelWidthPx / 2;
  if (half * 2 >= trackWidthPx) return trackWidthPx / 2;
  return Math.min(Math.max(leftPx, half), trackWidthPx - half);
}

export interface TimeMark {
  time: number;
  leftPx: number;
  label: string;
  isNow: boolean;
}

/** Marks on the half hours counted from the epoch, from the time-line start up to (not at) its end. */
export function miniGuideTimeMarks(gridStartTime: number, gridEndTime: number, now: number): TimeMark[] {
  const marks: TimeMark[] = [];
  const first = Math.ceil(gridStartTime / miniGuideMarkStepMs) * miniGuideMarkStepMs;
  for (let time = first; time < gridEndTime; time += miniGuideMarkStepMs) {
    marks.push({
      time,
      leftPx: miniGuideTimeToPx(time, gridStartTime),
      // The guide's one form on the hour and between: "9:00 PM", "9:30 PM".
      label: formatTime(time),
      isNow: Math.abs(time - now) < miniGuideNowMarkToleranceMs,
    });
  }
  return marks;
}

export interface MiniGuideBlock {
  program: Program;
  leftPx: number;
  widthPx: number;
}

/**
 * The programmes overlapping the time line, cut at its edges and never narrower than 20 px, except
 * one cut at the start: only its last minutes show, and widened it would lie over the programme
 * after it.
 */
export function miniGuideBlocks(
  programs: readonly Program[],
  gridStartTime: number,
  gridEndTime: number,
  gridWidthPx: number,
): MiniGuideBlock[] {
  const blocks: MiniGuideBlock[] = [];
  for (const program of programs) {
    if (program.endTime <= gridStartTime || program.startTime >= gridEndTime) continue;
    const leftPx = Math.max(0, miniGuideTimeToPx(program.startTime, gridStartTime));
    const rightPx = Math.min(gridWidthPx, miniGuideTimeToPx(program.endTime, gridStartTime));
    const widthPx = program.startTime < gridStartTime ? rightPx - leftPx : Math.max(rightPx - leftPx, miniGuideMinBlockWidth);
    blocks.push({ program, leftPx, widthPx });
  }
  return blocks;
}

function midpoint(program: Program): number {
  return program.startTime + (program.endTime - program.startTime) / 2;
}

function coversTime(program: Program, time: number): boolean {
  return program.startTime <= time && time < program.endTime;
}

function clockTime(time: number): string {
  return new Date(time).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}

function colorOf(program: Program | null, channel: Channel): string {
  return genreColor(program?.category ? program.category : channel.group);
}

function isTextField(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  return element.tagName === 'INPUT' || element.tagName === 'TEXTAREA' || element.isContentEditable;
}

// ---- State ------------------------------------------------------------------------------------

interface OpenState {
  /** Stands for the current time throughout an opening. */
  openTime: number;
  row: number;
  /** Index into the focused channel's programmes, or null. */
  program: number | null;
  /** The time column kept across row changes. */
  referenceTime: number;
  /** Added to both ends of the time line. */
  offset: number;
}

function programsOf(channel: Channel | undefined, programsByChannel: ProgramsByChannel): readonly Program[] {
  return channel ? (programsByChannel.get(guideKey(channel)) ?? noPrograms) : noPrograms;
}

function openingState(
  list: readonly Channel[],
  currentIndex: number,
  programsByChannel: ProgramsByChannel,
  openTime: number,
): OpenState {
  return {
    openTime,
    row: currentIndex,
    program: findCurrentProgramIndex(programsOf(list[currentIndex], programsByChannel), openTime),
    referenceTime: openTime,
    offset: 0,
  };
}

/** Focus on another row keeps the time column; the time line stays where it is. */
function withRow(state: OpenState, row: number, list: readonly Channel[], programsByChannel: ProgramsByChannel): OpenState {
  if (row === state.row) return state;
  return { ...state, row, program: findCurrentProgramIndex(programsOf(list[row], programsByChannel), state.referenceTime) };
}

/** The neighbouring programme of the focused row; the time line shifts when its middle lies outside. */
function withProgramStep(state: OpenState, step: -1 | 1, programs: readonly Program[]): OpenState {
  if (state.program === null || state.program >= programs.length) return state;
  const target = state.program + step;
  if (target < 0 || target >= programs.length) return state;
  const referenceTime = midpoint(programs[target]);
  const { gridStartTime, gridEndTime } = miniGuideTimeline(state.openTime, state.offset);
  let offset = state.offset;
  if (referenceTime < gridStartTime) offset -= gridStartTime - referenceTime + miniGuideLookBackMs;
  else if (referenceTime > gridEndTime) offset += referenceTime - gridEndTime + miniGuideLookBackMs;
  // The step sets the programme itself: looking it up again by its midpoint could land on an
  // overlapping or zero-length neighbour and undo the step.
  return { ...state, program: target, referenceTime, offset };
}

// ---- Parts of the view ------------------------------------------------------------------------

export interface MiniGuideTimeMarksProps {
  gridStartTime: number;
  gridEndTime: number;
  now: number;
}

export const MiniGuideTimeMarks = memo(function MiniGuideTimeMarks({ gridStartTime, gridEndTime, now }: MiniGuideTimeMarksProps) {
  const marks = useMemo(() => miniGuideTimeMarks(gridStartTime, gridEndTime, now), [gridStartTime, gridEndTime, now]);
  const labels = useRef<(HTMLSpanElement | null)[]>([]);
  // A label's width is known once drawn: one near an end moves inside before it is painted.
  useLayoutEffect(() => {
    marks.forEach((mark, i) => {
      const label = labels.current[i];
      if (label) label.style.left = `${markLabelCentre(mark.leftPx, label.offsetWidth, miniGuideTimelineWidth)}px`;
    });
  }, [marks]);
  return (
    <>
      {marks.map((mark, i) => (
        <span
          key={mark.time}
          ref={(el) => {
            labels.current[i] = el;
          }}
          className={mark.isNow ? 'mini-guide-time-mark now' : 'mini-guide-time-mark'}
          style={{ left: mark.leftPx }}
        >
          {mark.label}
        </span>
      ))}
    </>
  );
});

export interface MiniGuideRowProps {
  channel: Channel;
  /** The channel's whole programme list. */
  programs: readonly Program[];
  isFocused: boolean;
  isCurrent: boolean;
  isFavorite: boolean;
  /** Only on the focused row. */
  focusedProgramId: string | null;
  gridStartTime: number;
  gridEndTime: number;
  gridWidthPx: number;
  /** The open time. */
  now: number;
  nowOffsetPx: number;
  /** The same function on every render, like onDoubleClick, so the memo can skip unchanged rows. */
  onClick: (channel: Channel, event: MouseEvent) => void;
  onDoubleClick: (channel: Channel) => void;
}

export const MiniGuideRow = memo(function MiniGuideRow({
  channel,
  programs,
  isFocused,
  isCurrent,
  isFavorite,
  focusedProgramId,
  gridStartTime,
  gridEndTime,
  gridWidthPx,
  now,
  nowOffsetPx,
  onClick,
  onDoubleClick,
}: MiniGuideRowProps) {
  const blocks = useMemo(
    () => miniGuideBlocks(programs, gridStartTime, gridEndTime, gridWidthPx),
    [programs, gridStartTime, gridEndTime, gridWidthPx],
  );
  const name = displayName(channel.name);
  let className = 'mini-guide-row';
  if (isFocused) className += ' focused';
  if (isCurrent) className += ' current';
  return (
    <div className={className} onClick={(event) => onClick(channel, event)} onDoubleClick={() => onDoubleClick(channel)}>
      <div className="mini-guide-channel">
        {isFavorite && <span className="mini-guide-fav">★</span>}
        <ChannelLogo className="mini-guide-logo" src={channel.logo} />
        <span className="mini-guide-name" title={name}>
          {name}
        </span>
      </div>
      <div className="mini-guide-programs" style={{ width: gridWidthPx }}>
        {blocks.length === 0 ? (
          <div className="mini-guide-no-data">No guide data</div>
        ) : (
          blocks.map(({ program, leftPx, widthPx }) => {
            let blockClass = 'mini-guide-program';
            if (coversTime(program, now)) blockClass += ' now-playing';
            if (focusedProgramId !== null && program.id === focusedProgramId) blockClass += ' focused-program';
            // Only a programme cut at the start is this narrow: no room for a letter, nor for the
            // whole border, so it keeps to its own few pixels.
            const sliver = widthPx < miniGuideMinBlockWidth;
            return (
              <div
                key={program.id}
                className={blockClass}
                style={{
                  left: leftPx,
                  width: widthPx,
                  borderLeftColor: colorOf(program, channel),
                  ...(sliver && { borderLeftWidth: Math.min(3, widthPx) }),
                }}
                title={`${program.title}\n${clockTime(program.startTime)} - ${clockTime(program.endTime)}`}
              >
                {!sliver && <span className="mini-guide-program-title">{program.title}</span>}
              </div>
            );
          })
        )}
        {nowOffsetPx >= 0 && nowOffsetPx <= gridWidthPx && <div className="mini-guide-row-now" style={{ left: nowOffsetPx }} />}
      </div>
    </div>
  );
});

export interface MiniGuideDetailProps {
  channel: Channel;
  focusedProg: Program | null;
  nextProg: Program | null;
  /** The open time. */
  now: number;
  isCurrent: boolean;
  /** The focused programme is on air. */
  isNowPlaying: boolean;
}

/** Start and end, with the day in front for a programme not on air at the open time that is not today. */
function detailTimeRange(program: Program, now: number): string {
  return withDay(`${formatTime(program.startTime)} – ${formatTime(program.endTime)}`, program.startTime, program.endTime, now);
}

export const MiniGuideDetail = memo(function MiniGuideDetail({
  channel,
  focusedProg,
  nextProg,
  now,
  isCurrent,
  isNowPlaying,
}: MiniGuideDetailProps) {
  const color = colorOf(focusedProg, channel);
  const { name } = nameAndTags(channel.name);
  const label = isNowPlaying ? 'NOW' : focusedProg && focusedProg.startTime > now ? 'UPCOMING' : 'EARLIER';
  const number = channelNumberLabel(channel.number);
  return (
    <div className="mini-guide-detail" style={{ borderLeftColor: color }}>
      <div className="mini-guide-detail-channel">
        <ChannelLogo className="mini-guide-detail-logo" src={channel.logo} />
        <div className="mini-guide-detail-channel-info">
          <span className="mini-guide-detail-name" title={name}>
            {name}
          </span>
          <span className="mini-guide-detail-meta">
            {number !== null && <span className="mini-guide-detail-num">{number}</span>}
            {channel.group && <span className="mini-guide-detail-cat">{groupDisplayName(channel.group)}</span>}
          </span>
        </div>
      </div>
      {focusedProg ? (
        <div className="mini-guide-detail-now">
          <span className="mini-guide-detail-label">{label}</span>
          <span className="mini-guide-detail-title" title={focusedProg.title}>
            {focusedProg.title}
          </span>
          <span className="mini-guide-detail-time">
            {detailTimeRange(focusedProg, now)}
            <span className="mini-guide-detail-duration">
              {Math.round((focusedProg.endTime - focusedProg.startTime) / MINUTE)}min
            </span>
          </span>
          {isNowPlaying && (
            <div className="mini-guide-detail-progress-track">
              <div
                className="mini-guide-detail-progress-fill"
                style={{
                  width: `${Math.min(100, ((now - focusedProg.startTime) / (focusedProg.endTime - focusedProg.startTime)) * 100)}%`,
                  background: color,
                }}
              />
            </div>
          )}
          {focusedProg.description && <p className="mini-guide-detail-desc">{focusedProg.description}</p>}
        </div>
      ) : (
        <div className="mini-guide-detail-now">
          <span className="mini-guide-detail-label">NOW</span>
          <span className="mini-guide-detail-title mini-guide-detail-no-data">No guide data</span>
        </div>
      )}
      {nextProg && (
        <div className="mini-guide-detail-next">
          <span className="mini-guide-detail-label">NEXT</span>
          <span className="mini-guide-detail-title" title={nextProg.title}>
            {nextProg.title}
          </span>
          <span className="mini-guide-detail-time">{detailTimeRange(nextProg, now)}</span>
        </div>
      )}
      {isCurrent ? (
        <span className="mini-guide-detail-watching">● Watching</span>
      ) : (
        <span className="mini-guide-detail-action">Press Enter to watch</span>
      )}
    </div>
  );
});

// ---- The mini guide ---------------------------------------------------------------------------

export function MiniGuide({
  currentChannelId,
  onChannelSelect,
  onClose,
  visible,
  clock = Date.now,
  timers = pageTimers,
}: MiniGuideProps) {
  const channelsNoSearch = useGuideStore((s) => s.channelsNoSearch);
  const allChannels = useGuideStore((s) => s.allChannels);
  const programsByChannel = useGuideStore((s) => s.programsByChannel);
  const favorites = useGuideStore((s) => s.favorites);

  const { list, currentIndex } = useMemo(
    () => miniGuideChannels(channelsNoSearch, allChannels, currentChannelId),
    [channelsNoSearch, allChannels, currentChannelId],
  );

  const [state, setState] = useState<OpenState>(() => openingState(list, currentIndex, programsByChannel, clock()));
  const rootRef = useRef<HTMLDivElement>(null);
  const wasOpen = useRef(false);
  const latest = useRef({ onClose, clock, timers });
  latest.current = { onClose, clock, timers };
  const hideTimer = useRef<{ timers: MiniGuideTimers; handle: unknown } | null>(null);

  const stopTimer = useCallback(() => {
    const running = hideTimer.current;
    hideTimer.current = null;
    if (running) running.timers.clearTimeout(running.handle);
  }, []);

  const restartTimer = useCallback(() => {
    stopTimer();
    const used = latest.current.timers;
    const handle = used.setTimeout(() => {
      hideTimer.current = null;
      latest.current.onClose();
    }, miniGuideAutoHideMs);
    hideTimer.current = { timers: used, handle };
  }, [stopTimer]);

  // Shown, it is a layer over the player: its keys stop here, quick tune's go on to the player.
  useLayer(visible, {
    name: 'mini-guide',
    root: () => rootRef.current,
    onKey: (event) => {
      restartTimer();
      return miniGuideKey(event);
    },
  });

  // Opening, and again while open whenever the list or the guide changes: start afresh. Layout
  // effect, so the reset state is what the slide-in shows.
  useLayoutEffect(() => {
    if (!visible) {
      wasOpen.current = false;
      return;
    }
    const opening = !wasOpen.current;
    wasOpen.current = true;
    setState(openingState(list, currentIndex, programsByChannel, latest.current.clock()));
    restartTimer();
    const root = rootRef.current;
    // A refresh while open must not pull the focus out of a text field, such as quick tune's.
    if (root && (opening || !isTextField(root.ownerDocument.activeElement) || root.contains(root.ownerDocument.activeElement))) {
      root.focus({ preventScroll: true });
    }
    return stopTimer;
  }, [visible, list, currentIndex, programsByChannel, restartTimer, stopTimer]);

  const { gridStartTime, gridEndTime, nowOffsetPx } = miniGuideTimeline(state.openTime, state.offset);
  const focusedChannel: Channel | undefined = list[state.row];
  const focusedPrograms = useMemo(() => programsOf(focusedChannel, programsByChannel), [focusedChannel, programsByChannel]);
  const focusedProg = state.program === null ? null : (focusedPrograms[state.program] ?? null);
  const nextProg = state.program === null ? null : (focusedPrograms[state.program + 1] ?? null);
  const isNowPlaying = focusedProg !== null && coversTime(focusedProg, state.openTime);
  const first = firstShownRow(state.row, list.length);
  const shown = list.slice(first, first + miniGuideVisibleRows);

  function focusRow(row: number) {
    if (list.length === 0) return;
    const clamped = Math.max(0, Math.min(list.length - 1, row));
    setState((s) => withRow(s, clamped, list, programsByChannel));
  }

  // The first click of a double-click focuses its row, which moves the rows (the focused one stays in
  // the middle), so the second click lands on another row: the double-click is the first click's row's.
  const firstClickRow = useRef<number | null>(null);

  function selectRow(row: number) {
    const channel = list[row];
    if (channel && channel.id !== currentChannelId) onChannelSelect(channel);
  }

  function miniGuideKey(event: KeyboardEvent): boolean {
    switch (event.key) {
      case 'ArrowUp':
        focusRow(state.row - 1);
        break;
      case 'ArrowDown':
        focusRow(state.row + 1);
        break;
      case 'ArrowLeft':
        setState((s) => withProgramStep(s, -1, programsOf(list[s.row], programsByChannel)));
        break;
      case 'ArrowRight':
        setState((s) => withProgramStep(s, 1, programsOf(list[s.row], programsByChannel)));
        break;
      case 'Enter':
        selectRow(state.row);
        break;
      case 'Escape':
      case 'g':
      case 'G':
        onClose();
        break;
      default:
        return false;
    }
    return true;
  }

  // The rows get the same two handlers every render; these read the latest render's state.
  const rowEvents = useRef({ click: rowClick, doubleClick: rowDoubleClick });
  rowEvents.current = { click: rowClick, doubleClick: rowDoubleClick };
  const onRowClick = useCallback((channel: Channel, event: MouseEvent) => rowEvents.current.click(channel, event), []);
  const onRowDoubleClick = useCallback((channel: Channel) => rowEvents.current.doubleClick(channel), []);

  function rowClick(channel: Channel, event: MouseEvent) {
    if (!visible) return;
    restartTimer();
    if (event.detail > 1) return;
    const row = list.indexOf(channel);
    firstClickRow.current = row;
    focusRow(row);
  }

  function rowDoubleClick(channel: Channel) {
    const aimed = firstClickRow.current ?? list.indexOf(channel);
    firstClickRow.current = null;
    if (visible) selectRow(aimed);
  }

  const nowLineShown = nowOffsetPx >= 0 && nowOffsetPx <= miniGuideTimelineWidth;

  return (
    <div
      ref={rootRef}
      className={visible ? 'mini-guide-overlay mini-guide-visible' : 'mini-guide-overlay mini-guide-hidden'}
      tabIndex={-1}
      inert={!visible}
      aria-hidden={!visible}
    >
      <div className="mini-guide-container">
        <div className="mini-guide-main">
          <div className="mini-guide-grid">
            <div className="mini-guide-time-header">
              <div className="mini-guide-channel-spacer" />
              <div className="mini-guide-time-track" style={{ width: miniGuideTimelineWidth }}>
                <MiniGuideTimeMarks gridStartTime={gridStartTime} gridEndTime={gridEndTime} now={state.openTime} />
                {nowLineShown && <div className="mini-guide-now-line" style={{ left: nowOffsetPx }} />}
              </div>
            </div>
            {shown.map((channel, i) => {
              const row = first + i;
              const isFocused = row === state.row;
              return (
                <MiniGuideRow
                  key={channel.id}
                  channel={channel}
                  programs={programsOf(channel, programsByChannel)}
                  isFocused={isFocused}
                  isCurrent={channel.id === currentChannelId}
                  isFavorite={favorites.has(channel.id)}
                  focusedProgramId={isFocused ? (focusedProg?.id ?? null) : null}
                  gridStartTime={gridStartTime}
                  gridEndTime={gridEndTime}
                  gridWidthPx={miniGuideTimelineWidth}
                  now={state.openTime}
                  nowOffsetPx={nowOffsetPx}
                  onClick={onRowClick}
                  onDoubleClick={onRowDoubleClick}
                />
              );
            })}
          </div>
          {focusedChannel && (
            <MiniGuideDetail
              channel={focusedChannel}
              focusedProg={focusedProg}
              nextProg={nextProg}
              now={state.openTime}
              isCurrent={focusedChannel.id === currentChannelId}
              isNowPlaying={isNowPlaying}
            />
          )}
        </div>
        <div className="mini-guide-hints">
          <span>↑↓ Channels</span>
          <span>←→ Programs</span>
          <span>Enter Switch</span>
          <span>G / Esc Close</span>
        </div>
      </div>
    </div>
  );
}
