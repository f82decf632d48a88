// The run's progress: the bar, and in words the percent, the speed and the time left, which a
// screen reader reads out as they change (at most once a second).
import { $, state } from './state.js';

export function resetProgress() {
  $('progress').max = 1;
  $('progress').value = 0;
  $('progress-text').textContent = '';
  state.progressFrom = null;
  state.progressSaid = -Infinity;
}

// A number of seconds as a person says it: "12 s", "3 min", "2 h 5 min".
function timeText(seconds) {
  if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} s`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min`;
  return `${Math.floor(seconds / 3600)} h ${Math.round((seconds % 3600) / 60)} min`;
}

// done bytes of total read.
export function showProgress(done, total) {
  $('progress').max = total || 1;
  $('progress').value = done;
  const now = performance.now();
  // A new pass over the file starts the measure again.
  if (state.progressFrom === null || done < state.progressFrom.done) state.progressFrom = { time: now, done };
  if (now - state.progressSaid < 1000 && done < total) return;
  state.progressSaid = now;
  const seconds = (now - state.progressFrom.time) / 1000;
  const rate = seconds >= 0.25 ? (done - state.progressFrom.done) / seconds : 0;
  let text = `${total > 0 ? Math.floor((done * 100) / total) : 100}% read`;
  if (rate > 0) text += `, ${(rate / 1e6).toFixed(rate < 1e7 ? 1 : 0)} MB/s`;
  if (rate > 0 && done < total) text += `, about ${timeText((total - done) / rate)} left`;
  $('progress-text').textContent = `${text}.`;
}
