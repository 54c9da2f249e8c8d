// Loaded into the bundle tool before it runs (node --import pack-time.mjs mcpb pack ...): the
// tool stamps every entry of the bundle's zip with the time it packs (new Date()), so two packings
// of one commit would differ. With SOURCE_DATE_EPOCH set (seconds, as reproducible builds use
// it), that is the time every new Date() and Date.now() gives instead. Run with TZ=UTC: zip
// stores local time.
const epoch = Number(process.env.SOURCE_DATE_EPOCH) * 1000;
if (process.env.SOURCE_DATE_EPOCH && Number.isFinite(epoch)) {
  const SystemDate = Date;
  globalThis.Date = class extends SystemDate {
    constructor(...args) {
      super(...(args.length ? args : [epoch]));
    }

    static now() {
      return epoch;
    }
  };
}
