// Start-up: every area's steps in order, then the configuration read and the wallet state.

onStart(13, () => cfg().catch(() => {}));
onStart(14, () => refreshState().catch((e) => {
  // the gate shows the failure rather than leaving a dead shell
  gateVisible(true);
  gMsg('Wallet state unavailable: ' + errText(e));
}));

runStartSteps();
