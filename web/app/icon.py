"""The page's icon, drawn once: a white V on a rounded green square, as SVG (the page's icon, and the
app's where a browser takes SVG) and as a PNG of any size (the app's, for a phone's home screen),
both made from the same shapes. assemble.py puts them into the pages and the manifest as data:
addresses."""
import math
import struct
import zlib

# On a 64-unit square: the square's corner radius and colour, and the V's path, width and colour.
SIZE = 64
RADIUS = 12
GREEN = (0x2F, 0x6F, 0x4F)
V = [(17, 21), (32, 45), (47, 21)]
STROKE = 7
WHITE = (0xFF, 0xFF, 0xFF)


def svg() -> str:
    hex_of = lambda rgb: '#' + ''.join(f'{c:02x}' for c in rgb)  # noqa: E731
    path = 'M' + ' '.join(f'{x} {y}' for x, y in V)
    return (f"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 {SIZE} {SIZE}'>"
            f"<rect width='{SIZE}' height='{SIZE}' rx='{RADIUS}' fill='{hex_of(GREEN)}'/>"
            f"<path d='{path}' fill='none' stroke='{hex_of(WHITE)}' stroke-width='{STROKE}' "
            "stroke-linecap='round' stroke-linejoin='round'/></svg>")


def _square_distance(x: float, y: float) -> float:
    """How far (x, y) is outside the rounded square; negative inside."""
    half = SIZE / 2 - RADIUS
    qx, qy = abs(x - SIZE / 2) - half, abs(y - SIZE / 2) - half
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - RADIUS


def _v_distance(x: float, y: float) -> float:
    """How far (x, y) is outside the V's stroke, with its round ends and joint; negative inside."""
    nearest = math.inf
    for (ax, ay), (bx, by) in zip(V, V[1:]):
        dx, dy = bx - ax, by - ay
        t = min(max(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0), 1)
        nearest = min(nearest, math.hypot(x - ax - t * dx, y - ay - t * dy))
    return nearest - STROKE / 2


def png(pixels: int) -> bytes:
    """The icon as a square RGBA PNG, pixels wide, its edges smoothed over one pixel."""
    scale = pixels / SIZE
    rows = bytearray()
    for row in range(pixels):
        rows.append(0)  # the row's filter: none
        y = (row + 0.5) / scale
        for column in range(pixels):
            x = (column + 0.5) / scale
            square = min(max(0.5 - _square_distance(x, y) * scale, 0), 1)
            stroke = min(max(0.5 - _v_distance(x, y) * scale, 0), 1)
            rows += bytes(round(g + (w - g) * stroke) for g, w in zip(GREEN, WHITE))
            rows.append(round(255 * square))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    header = struct.pack('>IIBBBBB', pixels, pixels, 8, 6, 0, 0, 0)  # 8 bits, RGBA, no interlace
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) \
        + chunk(b'IEND', b'')
