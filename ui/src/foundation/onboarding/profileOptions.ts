import type { ChromeProfile } from "../backend/chromeApi";

export interface ProfileOption {
  value: string;
  label: string;
}

// "Default" (the empty value) first, then each profile by its name, with its account when known.
export function profileOptions(profiles: ChromeProfile[]): ProfileOption[] {
  return [
    { value: "", label: "Default" },
    ...profiles.map((profile) => ({
      value: profile.directory,
      label: profile.email ? `${profile.name} — ${profile.email}` : profile.name || profile.directory,
    })),
  ];
}

// The select's element id: its label in lower case with runs of blanks as "-".
export const selectIdFor = (label: string) => label.toLowerCase().replace(/\s+/g, "-");
