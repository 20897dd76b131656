// The Node reference of channel-load: the stream and category lists fetched from the fake provider,
// then timed: their bare JSON.parse and the channel reading the page's worker does.
import { cpuUsage } from 'node:process';
import { liveStreamBase } from '../../frontend/sources/XtreamClient';
import { readXtreamChannelsFrom } from '../../frontend/sources/XtreamChannelReader';

const [url, username, password] = process.argv.slice(2);
const api = `${url}/player_api.php?username=${username}&password=${password}`;
const [categoriesText, streamsText] = await Promise.all(
  ['get_live_categories', 'get_live_streams'].map(async (action) => (await fetch(`${api}&action=${action}`)).text()),
);
const wall0 = performance.now();
const cpu0 = cpuUsage();
const streams = JSON.parse(streamsText) as unknown[];
const categories = JSON.parse(categoriesText) as unknown[];
const parsedWall = performance.now() - wall0;
const { channels } = readXtreamChannelsFrom(streams, categories, liveStreamBase({ server: url, username, password }));
const wall = performance.now() - wall0;
const cpu = cpuUsage(cpu0);
console.log(
  JSON.stringify({ channels: channels.length, bytes: streamsText.length, parseMs: parsedWall, wallMs: wall, cpuMs: (cpu.user + cpu.system) / 1000 }),
);
