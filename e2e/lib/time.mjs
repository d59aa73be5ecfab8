// How long a test waits for something that should happen soon. Every such wait is a guard
// against a hang, never a measure of speed. CORE_TEST_TIME_FACTOR (a number of at least 1; 1
// when unset or unreadable) scales every guard at once, so a slow or busy machine can raise
// them all; the C++ tests read the same variable (src/testing/time_factor.h).
//
//   scaled(ms)   ms times the factor
const raw = Number(process.env.CORE_TEST_TIME_FACTOR);
export const timeFactor = Number.isFinite(raw) && raw >= 1 ? raw : 1;

export const scaled = (ms) => Math.round(ms * timeFactor);
