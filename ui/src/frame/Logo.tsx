// The product mark: a prompt chevron and a cursor bar on a rounded gradient square.
export function Logo({ size = 28 }: { size?: number }) {
  return (
    <svg className="logo-mark" width={size} height={size} viewBox="0 0 48 48" role="img" aria-label="Korvalin">
      <defs>
        <linearGradient id="korv-logo-grad" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#7aa2f7" />
          <stop offset="0.55" stopColor="#9d86f9" />
          <stop offset="1" stopColor="#bb9af7" />
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="48" height="48" rx="13" fill="url(#korv-logo-grad)" />
      <rect
        x="1"
        y="1"
        width="46"
        height="46"
        rx="12"
        fill="none"
        stroke="#ffffff"
        strokeOpacity="0.18"
        strokeWidth="1"
      />
      <path
        d="M14 16l9 8-9 8"
        fill="none"
        stroke="#0b0e14"
        strokeWidth="4"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <rect x="26" y="29" width="10" height="4" rx="2" fill="#0b0e14" />
    </svg>
  );
}
