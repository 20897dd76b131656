// The root component. For now it only shows the splash screen.
export function AppRoot() {
  return (
    <div className="splash-screen">
      <img src="/lumetra-icon.png" alt="Lumetra" width={64} height={64} />
    </div>
  );
}
