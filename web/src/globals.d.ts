// Set by the bundler: true only in the test build, whose views report their renders (see
// render_probe.ts); the page's own build drops that code.
declare const __TEST_HOOKS__: boolean;
