import { dateFormat } from "../../components/formats";

const FORMAT = dateFormat({
  weekday: "long",
  day: "numeric",
  month: "long",
  hour: "2-digit",
  minute: "2-digit",
  hour12: false,
});

/** A note's date line ("martes, 5 de mayo, 09:05", shown upper-cased); an unreadable stamp unchanged. */
export function noteDateLine(createdAt: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return createdAt;
  return FORMAT().format(date);
}
