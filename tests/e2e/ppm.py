"""Reading the binary PPM files (P6, 8 bits) that ImageMagick writes of a screenshot."""


def read_ppm(path):
    """Width, height and the RGB bytes of a P6 file."""
    data = open(path, 'rb').read()
    # Header: magic, width, height, maxval, each after white space; then one byte of it.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), data[pos + 1:]
